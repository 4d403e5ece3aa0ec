# Aprender os sons de um pacote.

# As disposições de teclas, tal como o tutorial e as configurações as nomeiam.
layout-mk1 = Espaço, Tab, Enter, Backspace e as quatro setas
layout-mk2 = D, E, F, R, I, K, L e J

# O tutorial do pacote atual; { $count } é o número de sons de ação, { $layout } a disposição de teclas.
m-actions = Aprender a jogar. Este pacote tem { $count ->
    [one] { $count } som de ação
   *[other] { $count } sons de ação
}. Suas teclas: { $layout }. Pressione uma tecla para ouvir a ação dela, segure Shift para ouvir a resposta e pressione o ponto final para o som de pausa. Q ou Escape volta atrás.
# O tutorial do pacote { $pack } de um jogo a dois.
t-learn-pack = Aprenda o pacote { $pack }. Tem { $count ->
    [one] { $count } som de ação
   *[other] { $count } sons de ação
}. Suas teclas: { $layout }. Pressione uma tecla para ouvir a ação dela, segure Shift para ouvir a resposta e pressione o ponto final para o som de pausa. Control e Enter quando estiver pronto para jogar; Q ou Escape sai.
