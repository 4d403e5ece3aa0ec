# O quiz musical: de qual dos seus pacotes vem esta música?
mini-gq = Quiz musical
tut-gq = Quiz musical: toca uma música de um dos seus pacotes e você escolhe de qual pacote ela vem entre até cinco nomes.
    Só participam os pacotes em que você alcançou algum nível, e só a música dos níveis alcançados.
    Cópias de um mesmo pacote contam como uma só resposta.
    O quiz continua até sua primeira resposta errada, ou até todas as músicas terem sido perguntadas. Escape conta como resposta errada.
    Cada resposta certa vale 100 kelmcoins no final. Com mais de 20 respostas certas você ganha também um salva-vidas a cada 5.
    Para jogar, você precisa de pelo menos cinco pacotes diferentes com algum nível alcançado.
need5 = O quiz musical precisa de pelo menos cinco pacotes diferentes em que você tenha alcançado algum nível. Jogue mais pacotes e volte.
gq-welcome = Bem-vindo ao quiz musical! Ouça a música e escolha o pacote de onde ela vem.
quiz-question = De qual pacote é esta música?
gq-win = Você ouviu todas as músicas. Muito bem!
# { $correct } é o número de respostas certas.
gq-end = O quiz acabou. Você deu { $correct ->
    [one] { $correct } resposta certa
   *[other] { $correct } respostas certas
}.
