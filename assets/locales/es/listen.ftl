# Escuchar la música de los niveles del paquete actual; { $count } es cuántos están desbloqueados.
m-listen = Escucha la música de los niveles, { $count ->
    [one] { $count } nivel desbloqueado
   *[other] { $count } niveles desbloqueados
}. Abajo y Arriba cambian de nivel; Izquierda o Escape vuelve atrás.
