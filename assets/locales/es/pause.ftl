# Menú de pausa, abierto sobre un nivel en pausa.

pause-menu = En pausa.
p-resume = Continuar
p-stats = Estadísticas
p-save = Guardar y salir
p-quit = Salir
p-back = Volver

# Estadísticas de la partida en el momento de la pausa.
p-stats-menu = Estadísticas.
p-stat-score = Puntuación: { $score } puntos.
p-stat-cash = Dinero ganado hasta ahora: { $amount } kelmcoins.
p-stat-level = Nivel { $level } de { $total }.
p-stat-guards = { $count ->
    [one] Te queda { $count } salvavidas.
   *[other] Te quedan { $count } salvavidas.
}
p-stat-time = Tiempo jugado: { $time }.
p-stat-accuracy = Precisión en este nivel: { $percent } por ciento.
p-stat-points = Puntos medios por respuesta en este nivel: { $points }.
p-stat-progress = Pulso { $current } de { $total } en este nivel.
p-stat-volume = Volumen de la música: { $percent } por ciento.
