"""The two-player lobby and signalling mailbox of the local pack server, under "/together/".

packserver.py merges ROUTES into its own table, lets add_arguments add this module's switches and
calls attach once its server exists; each route is called as route(handler, params, body) with the
query's (name, value) pairs and the request body, and answers through handler.send_json (asking
handler.room_for first when the answer may be large).

A host opens a game ("host") and gets a seat; a guest lists the open games ("games") and takes
the second seat ("join"). Until their link is open the two exchange messages through the game's
mailbox ("signal"): every post gets the game's next sequence number, and a poll returns only the
partner's messages above "after", so nobody reads back its own. "leave" gives a seat up; a game
whose host has left is no longer listed, and it is forgotten once both seats are empty.

    --games N          report N open games in "/together/games" beyond the ones hosted (0 by default)
    --ice-reply TEXT   answer "/ice" (the ICE endpoint's stand-in) with this body
    --seat-timeout S   a seat that has made no call for S seconds leaves (60 by default)
    --mailbox-budget B bytes all mailboxes together may hold (256 MiB by default)

It stays bounded whoever calls it: names and pack names hold at most 256 bytes (longer ones are
refused, never cut: a cut pack name is another pack), at most 1,000 games are open at once (503
past it), each game's mailbox holds at most 2,000 messages and 1 MiB (429 past it), and all the
mailboxes together at most --mailbox-budget (503 past it). A message is relayed, never read, so it
is kept as compact JSON text: what a mailbox holds costs about its text, however the JSON is built.
"""

import json
import secrets
import threading
import time

# What the stand-in ICE endpoint answers by default: one STUN and one UDP TURN server on this machine.
DEFAULT_ICE_REPLY = json.dumps({
    "iceServers": [
        {"urls": ["stun:127.0.0.1:3478", "turn:127.0.0.1:3478?transport=udp"],
         "username": "local", "credential": "local"},
    ],
})
# A mailbox that outgrows this is not a handshake any more.
MAX_MESSAGES = 2000
MAX_MAILBOX_BYTES = 1 << 20
# What all the mailboxes together may hold by default.
MAILBOX_BUDGET = 256 << 20
# What a kept message costs beside its text (its entry, sequence number and bytes object), so
# that a mailbox of tiny messages is counted at what it takes.
MESSAGE_COST = 160
# Names, pack names and game ids, in UTF-8 bytes.
MAX_NAME_BYTES = 256
MAX_OPEN_GAMES = 1000
SEAT_TIMEOUT = 60.0


def add_arguments(parser):
    """Adds the lobby's switches to the server's command line."""
    parser.add_argument("--games", type=int, default=0,
                        help='open games "/together/games" counts beyond the ones hosted')
    parser.add_argument("--ice-reply", default=DEFAULT_ICE_REPLY, help='the body "/ice" answers')
    parser.add_argument("--seat-timeout", type=float, default=SEAT_TIMEOUT,
                        help="seconds after its last call that a seat leaves")
    parser.add_argument("--mailbox-budget", type=int, default=MAILBOX_BUDGET,
                        help="bytes all the games' mailboxes together may hold (503 past it)")


def attach(server, options):
    """Gives the lobby its state on the server object before it accepts connections."""
    if options.games < 0:
        raise SystemExit("packserver: --games must be 0 or more")
    if options.seat_timeout <= 0:
        raise SystemExit("packserver: --seat-timeout must be above 0")
    if options.mailbox_budget < 0:
        raise SystemExit("packserver: --mailbox-budget must be 0 or more")
    server.lobby = Lobby(options.seat_timeout, options.mailbox_budget)
    server.lobby_games = options.games
    server.ice_reply = options.ice_reply


class Lobby:
    def __init__(self, seat_timeout=SEAT_TIMEOUT, mailbox_budget=MAILBOX_BUDGET):
        self.lock = threading.Lock()
        self.games = {}
        self.seat_timeout = seat_timeout
        self.mailbox_budget = mailbox_budget
        # What every game's mailbox holds together, counted as each post is.
        self.mailbox_total = 0

    def forget(self, game):
        """Drops a game and gives its mailbox back to the budget (under the lock)."""
        if self.games.pop(game["id"], None) is not None:
            self.mailbox_total -= game["mailbox_bytes"]

    def seat_of(self, game_id, token):
        """The game and the role ("host" or "guest") a seat token holds, or (None, None)."""
        if not isinstance(game_id, str) or not isinstance(token, str):
            return None, None
        game = self.games.get(game_id)
        if game is None:
            return None, None
        # Compared as bytes: compare_digest refuses text that is not ASCII.
        given = token.encode("utf-8", "surrogatepass")
        for role in ("host", "guest"):
            seat = game[role]
            if seat is not None and secrets.compare_digest(seat["token"].encode("ascii"), given):
                seat["seen"] = time.monotonic()
                return game, role
        return None, None

    def sweep(self):
        """Seats that have made no call for the time-out leave, as if they had asked to (under the lock)."""
        now = time.monotonic()
        for game in list(self.games.values()):
            for role in ("host", "guest"):
                seat = game[role]
                if seat is not None and not game.get(role + "_left") and now - seat["seen"] > self.seat_timeout:
                    seat_left(self, game, role)


def new_seat(name):
    return {"name": name, "token": secrets.token_urlsafe(24), "seen": time.monotonic()}


def seat_left(lobby, game, role):
    game[role + "_left"] = True
    # The host's seat keeps its token so the host can still use the mailbox after leaving the
    # list; the game goes once both have left.
    if game.get("host_left") and (game["guest"] is None or game.get("guest_left")):
        lobby.forget(game)
    elif role == "host" and game["guest"] is None:
        lobby.forget(game)


def too_long(*texts):
    return any(len(t.encode("utf-8", "surrogatepass")) > MAX_NAME_BYTES for t in texts)


def read_json(handler, body):
    try:
        value = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        handler.send_json(400, {"message": "the body is not JSON"})
        return None
    if not isinstance(value, dict):
        handler.send_json(400, {"message": "the body is not an object"})
        return None
    return value


def listed(game):
    return game["host"] is not None and game["guest"] is None


def games(handler, _params, _body):
    lobby = handler.server.lobby
    with lobby.lock:
        lobby.sweep()
        open_games = [
            {"id": g["id"], "hostName": g["host"]["name"], "pack": g["pack"], "levels": g["levels"]}
            for g in lobby.games.values() if listed(g)
        ]
    count = handler.server.lobby_games + len(open_games)
    handler.send_json(200, {"count": count, "games": open_games})


def host(handler, _params, body):
    request = read_json(handler, body)
    if request is None:
        return
    name, pack, levels = request.get("name"), request.get("pack"), request.get("levels")
    if not isinstance(name, str) or not isinstance(pack, str) or not pack:
        handler.send_json(400, {"message": "a game needs a name and a pack"})
        return
    if isinstance(levels, bool) or not isinstance(levels, int) or levels < 0 or levels >= 1 << 64:
        handler.send_json(400, {"message": "levels must be a whole number"})
        return
    if too_long(name, pack):
        handler.send_json(400, {"message": f"a name holds at most {MAX_NAME_BYTES} bytes"})
        return
    lobby = handler.server.lobby
    with lobby.lock:
        lobby.sweep()
        if len(lobby.games) >= MAX_OPEN_GAMES:
            handler.send_json(503, {"message": "the lobby is full; try again later"})
            return
        game_id = secrets.token_hex(6)
        seat = new_seat(name)
        lobby.games[game_id] = {"id": game_id, "pack": pack, "levels": levels, "host": seat, "guest": None,
                                "messages": [], "next_seq": 1, "mailbox_bytes": 0}
    handler.send_json(200, {"id": game_id, "token": seat["token"], "hostName": name})


def join(handler, _params, body):
    request = read_json(handler, body)
    if request is None:
        return
    game_id, name = request.get("id"), request.get("name")
    if not isinstance(game_id, str) or not isinstance(name, str):
        handler.send_json(400, {"message": "joining needs a game id and a name"})
        return
    if too_long(name):
        handler.send_json(400, {"message": f"a name holds at most {MAX_NAME_BYTES} bytes"})
        return
    lobby = handler.server.lobby
    with lobby.lock:
        lobby.sweep()
        game = lobby.games.get(game_id)
        if game is None or game["host"] is None:
            handler.send_json(404, {"message": "that game is gone"})
            return
        if game["guest"] is not None or game.get("host_left"):
            handler.send_json(409, {"message": "that game is full"})
            return
        seat = new_seat(name)
        game["guest"] = seat
        host_name = game["host"]["name"]
    handler.send_json(200, {"id": game_id, "token": seat["token"], "hostName": host_name})


def for_seat(handler, seat, action):
    """Runs action(lobby, game, role) under the lobby's lock for the seat named by its id and
    token, and sends the (status, body) it returns (a body already encoded is sent as it is); an
    unknown seat gets 404."""
    lobby = handler.server.lobby
    with lobby.lock:
        lobby.sweep()
        game, role = lobby.seat_of(seat.get("id"), seat.get("token"))
        status, body = (404, {"message": "no such seat"}) if game is None else action(lobby, game, role)
    if isinstance(body, bytes):
        handler.send_reply(status, body, "application/json")
    else:
        handler.send_json(status, body)


def leave(handler, _params, body):
    request = read_json(handler, body)
    if request is None:
        return

    def action(lobby, game, role):
        seat_left(lobby, game, role)
        return 200, {}

    for_seat(handler, request, action)


def post_signal(handler, _params, body):
    request = read_json(handler, body)
    if request is None:
        return
    if "data" not in request:
        handler.send_json(400, {"message": "a signal needs data"})
        return

    # Kept as text: the parsed value (many times its text for a list of empty objects) goes as
    # soon as this call ends.
    try:
        text = json.dumps(request["data"], separators=(",", ":"), allow_nan=False).encode("ascii")
    except ValueError:
        handler.send_json(400, {"message": "the body is not JSON"})
        return
    del request["data"]
    cost = len(text) + MESSAGE_COST

    def action(lobby, game, role):
        if len(game["messages"]) >= MAX_MESSAGES or game["mailbox_bytes"] + cost > MAX_MAILBOX_BYTES:
            return 429, {"message": "the mailbox is full"}
        if lobby.mailbox_total + cost > lobby.mailbox_budget:
            return 503, {"message": "the lobby's mailboxes are full; try again later"}
        game["messages"].append((game["next_seq"], role, text))
        game["next_seq"] += 1
        game["mailbox_bytes"] += cost
        lobby.mailbox_total += cost
        return 200, {}

    for_seat(handler, request, action)


def get_signal(handler, params, _body):
    values = dict(params)
    after = values.get("after", "0")
    # A sequence number fits 64 bits; a longer one is refused before int() is asked to parse it.
    if not after.isascii() or not after.isdigit() or len(after) > 20:
        handler.send_json(400, {"message": "after must be a whole number"})
        return
    after = int(after)

    def action(_lobby, game, role):
        other = "guest" if role == "host" else "host"
        partner = game[other]
        rest = {"peerPresent": partner is not None and not game.get(other + "_left")}
        if partner is not None:
            rest["peerName"] = partner["name"]
        # The kept texts go out as they are, joined once into the reply around them.
        pieces = [b'{"messages":[']
        for seq, sender, text in game["messages"]:
            if sender == other and seq > after:
                pieces += (b'{"seq":%d,"data":' % seq, text, b"},")
        if len(pieces) > 1:
            pieces[-1] = b"}"
        pieces.append(b"]," + json.dumps(rest).encode("utf-8")[1:])
        # Up to a megabyte: what is sent to clients that poll and never read counts against the
        # server's memory, so once that is full a poll is refused before its reply is built.
        if not handler.room_for(sum(map(len, pieces)) + 256):
            return 503, {"message": handler.BUSY}
        return 200, b"".join(pieces)

    for_seat(handler, values, action)


def ice(handler, _params, _body):
    handler.send_reply(200, handler.server.ice_reply.encode("utf-8"), "application/json")


ROUTES = {
    ("GET", "/together/games"): games,
    ("POST", "/together/host"): host,
    ("POST", "/together/join"): join,
    ("POST", "/together/leave"): leave,
    ("POST", "/together/signal"): post_signal,
    ("GET", "/together/signal"): get_signal,
    ("GET", "/ice"): ice,
}
