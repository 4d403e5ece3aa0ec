# Los minijuegos: su menú, la compra, los créditos y los juegos.

# El título del menú y un aviso: F1 lee las reglas de un juego.
s-games = Minijuegos.
tut-hint = Pulsa F1 sobre un juego para oír sus reglas.
mini-slot = Tragaperras
mini-memory = Memoria
mini-code = Descifrar el código
mini-highlow = Mayor o menor
mini-double = Doble o nada
mini-dice = Dados
unlocked = desbloqueado
cost = precio
# No hay dinero para comprar un juego; { $price } es su precio, { $coins } el dinero que tienes.
nogame = Este juego cuesta { $price } kelmcoins y tienes { $coins }. Gana un poco más y vuelve.
# { $game } es el nombre del juego.
buygame = ¿Comprar { $game } por { $price } kelmcoins? Será tuyo para siempre.
tut-question = ¿Quieres oír las reglas de { $game }?
# { $count } es el coste en créditos de una partida.
freeplay = ¡Tu primera partida es gratis! Después, cada partida cuesta { $count ->
    [one] { $count } crédito de misión
   *[other] { $count } créditos de misión
}.
credits-please = Este juego cuesta { $count ->
    [one] { $count } crédito de misión
   *[other] { $count } créditos de misión
} por partida.
# { $count } es el número de créditos que tienes.
credits-sorry = Lo siento, solo tienes { $count ->
    [one] { $count } crédito de misión
   *[other] { $count } créditos de misión
}. Completa misiones para ganar más.
thanks = ¡Gracias! Buena suerte.
mini-needs-actions = Este juego necesita un paquete con al menos dos sonidos de acción. Elige antes otro paquete.

# La apuesta; { $amount } es la apuesta mínima.
bet = Tu apuesta
ok = Aceptar
no-game-cash = Necesitas al menos { $amount } kelmcoins para jugar a este juego.

# Las reglas de cada juego, leídas línea a línea.
tut-slot = La tragaperras tiene tres rodillos, y cada uno se para en uno de los sonidos de acción de tu paquete.
    Elige tu apuesta con las flechas izquierda y derecha y pulsa Intro sobre Aceptar.
    Tres sonidos iguales te devuelven la apuesta y entre un 80 y un 100 por ciento más.
    Dos sonidos iguales te devuelven la apuesta.
    Tres sonidos distintos pierden la apuesta y hasta un 60 por ciento más.
    Cuidado con el sonido especial tras una pareja: te cuesta una parte de tu dinero.
tut-memory = Memoria: el juego toca una secuencia de sonidos de acción de tu paquete.
    Repítela con las teclas de acción, en el mismo orden.
    Cada turno añade un sonido. Si esperas más de cuatro segundos o pulsas una tecla equivocada, el juego termina.
    Ganas 150 kelmcoins por cada sonido de la secuencia más larga que repetiste.
tut-code = Descifrar el código: un código oculto de acciones abre la caja fuerte.
    Pulsa las teclas de acción para encontrarlo. Una tecla correcta suena, una equivocada te devuelve al principio del código.
    Cada acción de tu paquete está al menos una vez en el código.
    Cada código descifrado abre uno más largo. El tictac te avisa de que se acaba el tiempo.
    Pulsa Q para parar. Al final puedes ganar salvavidas.
tut-highlow = Mayor o menor: elige tu apuesta y escucha una carta.
    Adivina si la siguiente carta será mayor o menor. Los palos no cuentan.
    Cada acierto añade tu apuesta al bote; una carta igual no cambia nada.
    Desde la segunda carta puedes cobrar el bote. Un fallo lo pierde.
tut-double = Doble o nada: apuesta todo tu dinero a cara o cruz.
    Si ganas, tu dinero se duplica. Si pierdes, lo pierdes todo.
    Necesitas al menos 5000 kelmcoins para jugar.
tut-dice = Dados: el bote empieza con 5000 kelmcoins, y tiras hasta que los dados decidan.
    Un 2 o un 4 multiplican el bote, un 3 o un 5 lo dividen.
    Un 6 te paga el bote. Un 1 lo pierde.

# Dados; { $operation } es dice-mult o dice-div, { $factor } la cara, { $total } el bote nuevo.
dice-mult = multiplica
dice-div = divide
dice-yb = El bote se { $operation } por { $factor }: ahora tiene { $total } kelmcoins.
dice-lose = ¡Un uno! Se pierde el bote de { $amount } kelmcoins.
dice-win = ¡Un seis! Ganas el bote de { $amount } kelmcoins.

# Doble o nada; { $amount } es todo tu dinero.
doublecash = Necesitas al menos 5000 kelmcoins para jugar a doble o nada.
double-question = ¿Apostar tus { $amount } kelmcoins a cara o cruz?

# Mayor o menor. { $card } es la carta actual, { $bet } el bote.
highlow-welcome = ¡Bienvenido a mayor o menor!
next-card = La carta es { $card }. El bote tiene { $bet } kelmcoins. ¿La siguiente será mayor o menor?
card = { $rank } de { $suit }
card-ace = as
card-jack = jota
card-queen = reina
card-king = rey
suit-spades = picas
suit-hearts = corazones
suit-diamonds = diamantes
suit-clubs = tréboles
higher = Mayor
lower = Menor
collect = Cobrar el bote

# Descifrar el código; { $level } el nivel, { $count } la longitud del código.
level = Nivel { $level }.
code = El código tiene { $count ->
    [one] { $count } acción
   *[other] { $count } acciones
}. ¡Adelante!
# { $codes } códigos descifrados con { $actions } sonidos de acción.
codescracked = Descifraste { $codes ->
    [one] { $codes } código
   *[other] { $codes } códigos
} con { $actions } acciones.

# Memoria; { $count } es la longitud de la secuencia más larga repetida.
memory-sounds = Recordaste { $count ->
    [one] { $count } sonido
   *[other] { $count } sonidos
}.
