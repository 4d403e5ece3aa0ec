# The music quiz: which of your packs does this music come from?
mini-gq = Music quiz
tut-gq = Music quiz: a piece of music from one of your packs plays, and you choose the pack it comes from among up to five names.
    Only packs in which you have reached a level take part, and only the music of the levels you have reached.
    Copies of one pack count as one answer.
    The quiz goes on until your first wrong answer, or until every piece has been asked. Escape counts as a wrong answer.
    Each right answer is worth 100 kelmcoins at the end. More than 20 right answers also earn one safeguard for every 5.
    You need at least five different packs with a level reached to play.
need5 = The music quiz needs at least five different packs in which you have reached a level. Play some more packs and come back.
gq-welcome = Welcome to the music quiz! Listen to the music and choose the pack it comes from.
quiz-question = Which pack is this music from?
gq-win = You have heard every piece of music. Well done!
# { $correct } is the number of right answers.
gq-end = The quiz is over. You gave { $correct ->
    [one] { $correct } right answer
   *[other] { $correct } right answers
}.
