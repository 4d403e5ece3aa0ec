# Avaliar o pacote atual depois de jogá-lo.

# O título do menu de estrelas, também sua primeira linha.
rate-pack-prompt = Que nota você dá para este pacote?
rate-star = 1 estrela
# { $count } vai de 2 a 5.
rate-stars = { $count } estrelas
rate-skip = Pular
rate-pack-thanks = Obrigado por avaliar este pacote!
