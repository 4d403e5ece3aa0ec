# Durações, ditas como uma lista de partes ("1 hora, 1 minuto, 1 segundo").
# Zero usa o plural: "0 segundos".

duration-years = { $n ->
    [0] { $n } anos
    [one] { $n } ano
   *[other] { $n } anos
}
duration-months = { $n ->
    [0] { $n } meses
    [one] { $n } mês
   *[other] { $n } meses
}
duration-weeks = { $n ->
    [0] { $n } semanas
    [one] { $n } semana
   *[other] { $n } semanas
}
duration-days = { $n ->
    [0] { $n } dias
    [one] { $n } dia
   *[other] { $n } dias
}
duration-hours = { $n ->
    [0] { $n } horas
    [one] { $n } hora
   *[other] { $n } horas
}
duration-minutes = { $n ->
    [0] { $n } minutos
    [one] { $n } minuto
   *[other] { $n } minutos
}
duration-seconds = { $n ->
    [0] { $n } segundos
    [one] { $n } segundo
   *[other] { $n } segundos
}
