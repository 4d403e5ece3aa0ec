"""The two-player lobby and signalling mailbox of the local pack server, under "/together/".

packserver.py merges ROUTES into its own table, lets add_arguments add this module's switches and
calls attach once its server exists; each route is called as route(handler, params, body) with the
query's (name, value) pairs and the request body, and answers through handler.send_json.

    --games N    answer "/together/games" with N open games (0 by default)
"""


def add_arguments(parser):
    """Adds the lobby's switches to the server's command line."""
    parser.add_argument("--games", type=int, default=0,
                        help='the number of open games "/together/games" reports')


def attach(server, options):
    """Gives the lobby its state on the server object before it accepts connections."""
    if options.games < 0:
        raise SystemExit("packserver: --games must be 0 or more")
    server.lobby_games = options.games


def games(handler, _params, _body):
    # The count is what the server was told; the games themselves come with hosting.
    handler.send_json(200, {"count": handler.server.lobby_games, "games": []})


ROUTES = {
    ("GET", "/together/games"): games,
}
