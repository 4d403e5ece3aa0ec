# Misiones: metas abiertas que siguen las estadísticas.

# Una misión subió; { $level } es el nivel alcanzado, { $mission } el título de la misión,
# { $credits } los créditos de misión que tiene ahora el jugador.
mission-next = ¡La misión { $mission } llegó al nivel { $level }! Ahora tienes { $credits ->
    [one] { $credits } crédito de misión
   *[other] { $credits } créditos de misión
}.

mission-title-runs = Habitual
mission-title-games = Jugador
mission-title-levels = Escalador
mission-title-wins = Campeón
mission-title-fails = Nunca te rindas
mission-title-cash = Fortuna
mission-title-time = Maratón
mission-title-taps = Pulsador

# Líneas de progreso: { $level } es el nivel de la misión, { $current } el contador, { $target } la próxima meta.
mission-progress-runs = nivel { $level }, { $current } de { $target } inicios del juego
mission-progress-games = nivel { $level }, { $current } de { $target } paquetes jugados
mission-progress-levels = nivel { $level }, { $current } de { $target } niveles superados
mission-progress-wins = nivel { $level }, { $current } de { $target } paquetes completados
mission-progress-fails = nivel { $level }, { $current } de { $target } partidas falladas
mission-progress-cash = nivel { $level }, { $current } de { $target } kelmcoins ganados
# Aquí { $current } y { $target } son duraciones habladas.
mission-progress-time = nivel { $level }, { $current } de { $target } jugados
mission-progress-taps = nivel { $level }, { $current } de { $target } teclas pulsadas a tiempo
