# Duraciones, dichas como una lista de partes ("1 hora, 1 minuto, 1 segundo").

duration-years = { $n ->
    [one] { $n } año
   *[other] { $n } años
}
duration-months = { $n ->
    [one] { $n } mes
   *[other] { $n } meses
}
duration-weeks = { $n ->
    [one] { $n } semana
   *[other] { $n } semanas
}
duration-days = { $n ->
    [one] { $n } día
   *[other] { $n } días
}
duration-hours = { $n ->
    [one] { $n } hora
   *[other] { $n } horas
}
duration-minutes = { $n ->
    [one] { $n } minuto
   *[other] { $n } minutos
}
duration-seconds = { $n ->
    [one] { $n } segundo
   *[other] { $n } segundos
}
