# A loja de pacotes e a vista dos seus pacotes.

# Ao abrir: { $count } pacotes na lista, depois as teclas ({ $instructions }).
browse-ready = { $count ->
    [one] { $count } pacote.
   *[other] { $count } pacotes.
} { $instructions }
m-shop-instructions = As setas percorrem os pacotes, as letras procuram um pelo nome, Esquerda e Direita mudam a ordem. Tab toca uma amostra, Espaço marca pacotes para baixar juntos, Enter escolhe, Escape sai.
m-browse-instructions = As setas percorrem seus pacotes, as letras procuram um pelo nome, Esquerda e Direita mudam a ordem. Tab toca uma amostra, Enter torna o pacote atual, Escape sai.
# A primeira linha da loja; { $count } pacotes podem ser baixados.
m-shop-download-all = Baixar todos, { $count ->
    [one] { $count } pacote
   *[other] { $count } pacotes
}

# Uma linha, depois do nome do pacote.
pack-levels = { $count ->
    [one] { $count } nível.
   *[other] { $count } níveis.
}
pack-update = Uma nova versão pode ser baixada.
pack-not-downloaded = Ainda não baixado.
pack-cost = Custa { $price } kelmcoins.
# { $rating } vem com duas casas decimais.
pack-rating1-user = Avaliado com { $rating } por um jogador.
pack-rating = Avaliado com { $rating } por { $votes ->
    [one] { $votes } jogador
   *[other] { $votes } jogadores
}.
pack-no-rating = Ainda sem avaliações.
your-rating = Sua avaliação: { $rating ->
    [one] { $rating } estrela
   *[other] { $rating } estrelas
}.
your-rating-none = Você ainda não o avaliou.

# As ordens, anunciadas como abas.
sort-by-name = Por nome
sort-by-your-rating = Pela sua avaliação
sort-by-uncompleted = Não terminados primeiro
sort-by-rating = Por avaliação

# Comprar; { $price } em kelmcoins.
packno = Este pacote custa { $price } kelmcoins. Você não tem o suficiente.
packprice = Comprar este pacote por { $price } kelmcoins?
pack-downloaded-buy = O pacote foi baixado. Comprá-lo por { $price } kelmcoins para jogar?
