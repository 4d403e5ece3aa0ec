# Why a two-player name was refused.
t-name-empty = Please type a name.
t-name-weird = That name has no letters or numbers, or too many accent marks in a row. Please try another.
t-name-short = That name is too short. Use at least 2 characters.
t-name-long = That name is too long. Use at most 20 characters.

# The two-player menu.
t-menu = Two players
t-host = Host a game
t-join = Join a game
t-about = How it works
t-explain = Two players take turns on the same pack: the host plays the odd levels, the partner the even ones.
    While your partner plays, you hear their game. Page Up and Page Down change its volume, V tells you where they are, and C or F2 writes a chat line.
    When a run ends, you both hear a summary, and the host can offer the same pack again or another one.
    Press Escape or Q while you wait or follow your partner to leave the game.
t-name-label = Your name for the other player
t-name-hint = Between 2 and 20 characters; your partner hears it.
t-partner = your partner
t-choose-pack = Choose the pack to play together
# { $pack }: the pack's name; { $levels }: its level count.
t-pack-entry = { $pack }, { $levels ->
        [one] { $levels } level
       *[other] { $levels } levels
    }
t-no-packs = You have no pack that can be played. Get one from the shop first.
t-host-error = The game could not be hosted: { $error }
t-waiting = Waiting for a partner to join { $pack }. Press Escape to stop waiting.
t-connecting = Connecting with { $name }…
t-connect-failed = The connection to the other player could not be made.

# Joining.
t-no-games = No games are waiting for a partner.
t-games-found = { $count ->
        [one] One game is waiting for a partner.
       *[other] { $count } games are waiting for partners.
    }
# { $status } is t-have or t-need-download.
t-game-entry = { $host } plays { $pack }, { $levels ->
        [one] { $levels } level
       *[other] { $levels } levels
    }, { $status }
t-have = installed
t-need-download = to download
t-refresh = Refresh the list
t-list-error = The list of games could not be fetched: { $error }
t-download-question = You don't have the pack { $pack }. Download it now?
t-download-failed = The pack { $pack } could not be installed.
t-join-error = The game could not be joined: { $error }

# The session.
t-connected = Connected with { $name }. You play { $pack }, { $levels ->
        [one] { $levels } level
       *[other] { $levels } levels
    }, taking turns.
t-partner-old = Your partner's game is an older version; some things may not work.
t-waiting-ready = Waiting for { $name } to get ready.
t-next-run = Next run: { $pack }, { $levels ->
        [one] { $levels } level
       *[other] { $levels } levels
    }.
t-your-turn = Your turn: level { $level } of { $total }.
t-their-turn = { $name }'s turn: level { $level } of { $total }.
t-status = { $name } is playing level { $level } of { $total }.
t-you-failed = You failed level { $level }.
t-you-left = You left the game.
t-they-failed = { $name } failed level { $level }.
t-they-left = { $name } left the game.
t-pack-finished = The pack { $pack } is done!
t-link-lost = The connection to the other player was lost.

# Chat.
t-chat-label = Chat line
t-chat-empty = Nothing to send.
t-chat-sent = Sent: { $text }
t-chat-from = { $name } says: { $text }
t-chat-too-fast = Wait { $seconds ->
        [one] { $seconds } second
       *[other] { $seconds } seconds
    } before the next line.

# The summary and the choices after a run.
t-sum-title = Summary
t-sum-title-next = Summary. What next?
t-sum-fail = The run ended with a failed level.
t-sum-quit = The run ended because a player left.
t-sum-complete = The pack was played to its end.
t-sum-dropped = The run ended because the connection was lost.
t-sum-reached = Reached level { $level } of { $total }.
t-sum-player = { $name }: { $levels ->
        [one] { $levels } level
       *[other] { $levels } levels
    } passed, accuracy { $accuracy } percent, { $actions ->
        [one] { $actions } action
       *[other] { $actions } actions
    }.
t-sum-no-partner = { $name }: no figures received.
t-sum-together = Together: { $levels } of { $total } levels.
t-next-again = Play { $pack } again
t-next-other = Choose another pack
t-next-stay = Wait for { $name }'s next offer
t-next-leave = Leave
t-waiting-answer = Waiting for { $name } to answer. C writes a chat line, Escape leaves.
t-waiting-offer = Waiting for { $name } to choose the next run. C writes a chat line, Escape leaves.
t-offer-pack = { $name } offers { $pack }, { $levels ->
        [one] { $levels } level
       *[other] { $levels } levels
    }.
t-offer-again = { $name } offers { $pack } again.
t-offer-question = Play it?
t-offer-declined = { $name } does not want to play { $pack }.
t-offer-missing = { $name } could not get the pack { $pack }.
t-download-failed-next = The pack { $pack } could not be installed; the offer is declined.
