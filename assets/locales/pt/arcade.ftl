# O jogo de reflexos, o jogo dos dois segundos, os pênaltis e o jogo das maletas.
mini-react = Reflexos
mini-gogame = Dois segundos
mini-football = Disputa de pênaltis
mini-chance = Jogo das maletas

tut-react = Reflexos: depois de três bipes a música começa e os sons de ação do seu pacote chegam um a um.
    Responda a cada som com sua tecla de ação antes que o tempo acabe. No meio do tempo o som repete, um pouco mais agudo.
    Cada tecla que você pressiona encurta o tempo dos sons seguintes, e cada acerto acelera a música.
    Uma tecla errada é um erro. Uma tecla pressionada tarde, ou nenhuma, termina o jogo.
    Você ganha 60 kelmcoins por acerto, menos 70 por erro.
tut-gogame = Dois segundos: um bipe inicia o relógio. Pressione Espaço exatamente dois segundos depois.
    No meio soa um segundo bipe, mais agudo.
    Pressionar até 20 milissegundos antes ou 25 depois da marca dá pontos; quanto mais perto, mais.
    Pressionar até 6 milissegundos depois da marca dá 2000 pontos e uma rodada extra.
    Boas pressões seguidas formam um combo que multiplica seus pontos. Uma pressão cedo ou tarde o interrompe.
    Você joga cinco rodadas e ganha metade da sua pontuação em kelmcoins.
tut-football = Disputa de pênaltis: seu time e o do computador batem pênaltis alternadamente até que um marque cinco gols.
    Quando você chuta, escolha onde com as setas esquerda e direita e pressione Enter. A bola começa no centro.
    Quando você é goleiro, escolha para onde pular do mesmo jeito. Se adivinhar o lado do batedor, você defende o pênalti.
    Cada pênalti que você defende vale um salva-vidas. Escape termina a partida.
tut-chance = Jogo das maletas: vinte e cinco maletas escondem prêmios em kelmcoins e salva-vidas.
    Primeiro escolha uma maleta para ficar com ela. Depois abra as outras uma a uma; cada prêmio aberto sai do jogo.
    De vez em quando a banca oferece comprar sua maleta. Se aceitar, você leva a oferta e o jogo termina.
    Se recusar todas as ofertas, depois de vinte e três maletas sua maleta se abre e o prêmio é seu.
    No menu das maletas, os primeiros itens dizem os prêmios que ainda estão em jogo.

# Reflexos; { $hits } acertos, { $misses } erros.
pongend = Fim de jogo! { $hits ->
    [one] { $hits } acerto
   *[other] { $hits } acertos
} e { $misses ->
    [one] { $misses } erro
   *[other] { $misses } erros
}.

# Dois segundos. { $seconds } é o tempo da pressão, { $points } os pontos da rodada,
# { $turns } as rodadas que faltam.
go-intro = Dois segundos! Depois do bipe, pressione Espaço exatamente dois segundos depois.
    No meio soa um segundo bipe, mais agudo. Você tem cinco rodadas.
go-exact = Exato! 2000 pontos e uma rodada extra.
go-ok = { $seconds } segundos: { $points } pontos. { $turns ->
    [0] Era a última rodada.
    [one] Falta { $turns } rodada.
   *[other] Faltam { $turns } rodadas.
}
go-early = Cedo demais: { $seconds } segundos. { $turns ->
    [0] Era a última rodada.
    [one] Falta { $turns } rodada.
   *[other] Faltam { $turns } rodadas.
}
go-late = Tarde demais! { $turns ->
    [0] Era a última rodada.
    [one] Falta { $turns } rodada.
   *[other] Faltam { $turns } rodadas.
}
# { $combo } boas pressões seguidas, { $points } os pontos extras que somam.
combo = Combo de { $combo }! { $points } pontos extras.
go-over = Fim de jogo! Você fez { $score } pontos em { $turns } rodadas.

# O jogo das maletas. Os tipos de prêmio:
prize-kind-b = kelmcoins
prize-kind-s = salva-vidas
remaining = ainda em jogo
# { $amount } de { $kind } (prize-kind-b ou prize-kind-s).
still-get = Você ainda pode ganhar { $amount } { $kind }.
# { $amount } é a oferta da banca, { $prize } um presente da lista abaixo.
bank-offer = A banca oferece { $amount } kelmcoins e { $prize } pela sua maleta. Negócio fechado?
prize-1 = um patinho de borracha
prize-2 = uma escova de dentes usada
prize-3 = uma caixa de botões velhos
prize-4 = uma foto autografada do banqueiro
prize-5 = uma meia sem par
prize-6 = um guarda-chuva quebrado
prize-7 = um crédito de missão
prize-8 = um pote de ar
prize-9 = um beijo no rosto
prize-10 = uma xícara de café frio
credit-prize = E o crédito de missão é de verdade: é seu!
