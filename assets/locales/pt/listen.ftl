# Ouvir a música dos níveis do pacote atual; { $count } é quantos estão desbloqueados.
m-listen = Ouça a música dos níveis, { $count ->
    [one] { $count } nível desbloqueado
   *[other] { $count } níveis desbloqueados
}. Para baixo e para cima mudam de nível; Esquerda ou Escape volta.
