# Por que um nome para dois jogadores foi recusado.
t-name-empty = Digite um nome, por favor.
t-name-weird = Esse nome não tem letras nem números, ou tem acentos demais seguidos. Tente outro.
t-name-short = Esse nome é curto demais. Use pelo menos 2 caracteres.
t-name-long = Esse nome é longo demais. Use no máximo 20 caracteres.
