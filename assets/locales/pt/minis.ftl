# Os minijogos: o menu, a compra, os créditos e os jogos.

# O título do menu e uma dica: F1 lê as regras de um jogo.
s-games = Minijogos.
tut-hint = Pressione F1 em um jogo para ouvir as regras.
mini-slot = Caça-níqueis
mini-memory = Memória
mini-code = Decifrar o código
mini-highlow = Maior ou menor
mini-double = Dobro ou nada
mini-dice = Dados
unlocked = desbloqueado
cost = preço
# Dinheiro insuficiente para comprar um jogo; { $price } é o preço, { $coins } o dinheiro que você tem.
nogame = Este jogo custa { $price } kelmcoins e você tem { $coins }. Ganhe mais um pouco e volte.
# { $game } é o nome do jogo.
buygame = Comprar { $game } por { $price } kelmcoins? Ele fica seu para sempre.
tut-question = Quer ouvir as regras de { $game }?
# { $count } é o custo em créditos de uma partida.
freeplay = Sua primeira partida é grátis! Depois, cada partida custa { $count ->
    [one] { $count } crédito de missão
   *[other] { $count } créditos de missão
}.
credits-please = Este jogo custa { $count ->
    [one] { $count } crédito de missão
   *[other] { $count } créditos de missão
} por partida.
# { $count } é o número de créditos que você tem.
credits-sorry = Desculpe, você só tem { $count ->
    [one] { $count } crédito de missão
   *[other] { $count } créditos de missão
}. Complete missões para ganhar mais.
thanks = Obrigado! Boa sorte.
mini-needs-actions = Este jogo precisa de um pacote com pelo menos dois sons de ação. Escolha outro pacote antes.

# A aposta; { $amount } é a aposta mínima.
bet = Sua aposta
ok = OK
no-game-cash = Você precisa de pelo menos { $amount } kelmcoins para jogar este jogo.

# As regras de cada jogo, lidas linha a linha.
tut-slot = O caça-níqueis tem três rolos, e cada rolo para em um dos sons de ação do seu pacote.
    Escolha a aposta com as setas esquerda e direita e pressione Enter em OK.
    Três sons iguais devolvem a aposta e mais 80 a 100 por cento.
    Dois sons iguais devolvem a aposta.
    Três sons diferentes perdem a aposta e até 60 por cento a mais.
    Cuidado com o som especial depois de um par: ele custa uma parte do seu dinheiro.
tut-memory = Memória: o jogo toca uma sequência de sons de ação do seu pacote.
    Repita a sequência com as teclas de ação, na mesma ordem.
    Cada rodada acrescenta um som. Espere mais de quatro segundos ou pressione uma tecla errada e o jogo acaba.
    Você ganha 150 kelmcoins por som da sequência mais longa que repetiu.
tut-code = Decifrar o código: um código oculto de ações abre o cofre.
    Pressione as teclas de ação para encontrá-lo. Uma tecla certa toca seu som, uma errada volta ao início do código.
    Cada ação do seu pacote está pelo menos uma vez no código.
    Cada código decifrado abre um mais longo. O tique-taque avisa que o tempo está acabando.
    Pressione Q para parar. No final você pode ganhar salva-vidas.
tut-highlow = Maior ou menor: escolha a aposta e ouça uma carta.
    Adivinhe se a próxima carta será maior ou menor. Os naipes não contam.
    Cada acerto soma sua aposta ao pote; uma carta igual não muda nada.
    A partir da segunda carta você pode recolher o pote. Um erro o perde.
tut-double = Dobro ou nada: aposte todo o dinheiro que você tem em cara ou coroa.
    Se ganhar, seu dinheiro dobra. Se perder, perde tudo.
    Você precisa de pelo menos 5000 kelmcoins para jogar.
tut-dice = Dados: o pote começa com 5000 kelmcoins, e você joga até os dados decidirem.
    Um 2 ou um 4 multiplicam o pote, um 3 ou um 5 o dividem.
    Um 6 paga o pote. Um 1 o perde.

# Dados; { $operation } é dice-mult ou dice-div, { $factor } a face, { $total } o pote novo.
dice-mult = multiplicado
dice-div = dividido
dice-yb = O pote foi { $operation } por { $factor }: agora tem { $total } kelmcoins.
dice-lose = Um! O pote de { $amount } kelmcoins está perdido.
dice-win = Seis! Você ganha o pote de { $amount } kelmcoins.

# Dobro ou nada; { $amount } é todo o dinheiro do jogador.
doublecash = Você precisa de pelo menos 5000 kelmcoins para jogar dobro ou nada.
double-question = Apostar tudo o que você tem, { $amount } kelmcoins, em um cara ou coroa?

# Maior ou menor. { $card } é a carta atual, { $bet } o pote.
highlow-welcome = Bem-vindo ao maior ou menor!
next-card = A carta é { $card }. O pote tem { $bet } kelmcoins. A próxima carta será maior ou menor?
card = { $rank } de { $suit }
card-ace = ás
card-jack = valete
card-queen = dama
card-king = rei
suit-spades = espadas
suit-hearts = copas
suit-diamonds = ouros
suit-clubs = paus
higher = Maior
lower = Menor
collect = Recolher o pote

# Decifrar o código; { $level } o nível, { $count } o tamanho do código.
level = Nível { $level }.
code = O código tem { $count ->
    [one] { $count } ação
   *[other] { $count } ações
}. Vai!
# { $codes } códigos decifrados com { $actions } sons de ação.
codescracked = Você decifrou { $codes ->
    [one] { $codes } código
   *[other] { $codes } códigos
} com { $actions } ações.

# Memória; { $count } é o tamanho da sequência mais longa repetida.
memory-sounds = Você lembrou { $count ->
    [one] { $count } som
   *[other] { $count } sons
}.
