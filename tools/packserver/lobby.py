"""The two-player lobby and signalling mailbox of the local pack server, under "/together/".

packserver.py merges ROUTES into its own table, lets add_arguments add this module's switches and
calls attach once its server exists; each route is called as route(handler, params, body) with the
query's (name, value) pairs and the request body, and answers through handler.send_json.
"""


def add_arguments(parser):
    """Adds the lobby's switches to the server's command line."""


def attach(server, options):
    """Gives the lobby its state on the server object before it accepts connections."""


ROUTES = {}
