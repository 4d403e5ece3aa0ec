# El juego de reflejos, el juego de los dos segundos, los penaltis y el juego de los maletines.
mini-react = Reflejos
mini-gogame = Dos segundos
mini-football = Tanda de penaltis
mini-chance = Juego de los maletines

tut-react = Reflejos: tras tres pitidos empieza la música y los sonidos de acción de tu paquete llegan uno a uno.
    Responde a cada sonido con su tecla de acción antes de que se acabe el tiempo. A mitad de tiempo el sonido se repite, un poco más agudo.
    Cada tecla que pulsas acorta el tiempo de los sonidos siguientes, y cada acierto acelera la música.
    Una tecla equivocada es un fallo. Una tecla pulsada tarde, o ninguna, acaba la partida.
    Ganas 60 kelmcoins por acierto, menos 70 por fallo.
tut-gogame = Dos segundos: un pitido pone en marcha el reloj. Pulsa Espacio justo dos segundos después.
    A mitad suena un segundo pitido, más agudo.
    Una pulsación hasta 20 milisegundos antes o 25 después de la marca da puntos; cuanto más cerca, más.
    Una pulsación hasta 6 milisegundos después de la marca da 2000 puntos y un turno extra.
    Las buenas pulsaciones seguidas forman un combo que multiplica tus puntos. Una pulsación temprana o tardía lo rompe.
    Juegas cinco turnos y ganas la mitad de tu puntuación en kelmcoins.
tut-football = Tanda de penaltis: tu equipo y el del ordenador tiran penaltis por turnos hasta que uno marca cinco goles.
    Cuando tiras, elige dónde con las flechas izquierda y derecha y pulsa Intro. El balón empieza en el centro.
    Cuando eres portero, elige hacia dónde lanzarte del mismo modo. Si adivinas el lado del tirador, paras el penalti.
    Cada penalti que paras te da un salvavidas. Escape termina el partido.
tut-chance = Juego de los maletines: veinticinco maletines esconden premios en kelmcoins y salvavidas.
    Primero elige un maletín para quedártelo. Luego abre los demás de uno en uno; cada premio que abres queda fuera de juego.
    De vez en cuando la banca te ofrece comprar tu maletín. Si aceptas, te llevas la oferta y el juego termina.
    Si rechazas todas las ofertas, tras veintitrés maletines se abre el tuyo y su premio es para ti.
    En el menú de maletines, los primeros elementos dicen los premios que siguen en juego.

# Reflejos; { $hits } aciertos, { $misses } fallos.
pongend = ¡Fin de la partida! { $hits ->
    [one] { $hits } acierto
   *[other] { $hits } aciertos
} y { $misses ->
    [one] { $misses } fallo
   *[other] { $misses } fallos
}.

# Dos segundos. { $seconds } es el tiempo de la pulsación, { $points } los puntos del turno,
# { $turns } los turnos que quedan.
go-intro = ¡Dos segundos! Tras el pitido, pulsa Espacio justo dos segundos después.
    A mitad suena un segundo pitido, más agudo. Tienes cinco turnos.
go-exact = ¡Exacto! 2000 puntos y un turno extra.
go-ok = { $seconds } segundos: { $points } puntos. { $turns ->
    [0] Era el último turno.
    [one] Queda { $turns } turno.
   *[other] Quedan { $turns } turnos.
}
go-early = Demasiado pronto: { $seconds } segundos. { $turns ->
    [0] Era el último turno.
    [one] Queda { $turns } turno.
   *[other] Quedan { $turns } turnos.
}
go-late = ¡Demasiado tarde! { $turns ->
    [0] Era el último turno.
    [one] Queda { $turns } turno.
   *[other] Quedan { $turns } turnos.
}
# { $combo } buenas pulsaciones seguidas, { $points } los puntos extra que suman.
combo = ¡Combo de { $combo }! { $points } puntos extra.
go-over = ¡Fin de la partida! Has hecho { $score } puntos en { $turns } turnos.

# El juego de los maletines. Las clases de premio:
prize-kind-b = kelmcoins
prize-kind-s = salvavidas
remaining = siguen en juego
# { $amount } de { $kind } (prize-kind-b o prize-kind-s).
still-get = Aún puedes ganar { $amount } { $kind }.
# { $amount } es la oferta de la banca, { $prize } un regalo de la lista de abajo.
bank-offer = La banca te ofrece { $amount } kelmcoins y { $prize } por tu maletín. ¿Trato hecho?
prize-1 = un patito de goma
prize-2 = un cepillo de dientes usado
prize-3 = una caja de botones viejos
prize-4 = una foto firmada del banquero
prize-5 = un calcetín sin pareja
prize-6 = un paraguas roto
prize-7 = un crédito de misión
prize-8 = un tarro de aire
prize-9 = un beso en la mejilla
prize-10 = una taza de café frío
credit-prize = Y el crédito de misión es de verdad: ¡es tuyo!
