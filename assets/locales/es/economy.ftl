# Dinero, salvavidas y logros.

# Dinero ganado o perdido; { $amount } es el cambio, { $total } el saldo tras él.
youwin = ¡Ganas { $amount } kelmcoins! Ahora tienes { $total }.
youlose = Pierdes { $amount } kelmcoins. Ahora tienes { $total }.
# Salvavidas recibidos; { $count } es cuántos.
safeget = { $count ->
    [one] ¡Has conseguido un salvavidas! Te salva de una respuesta fallada o perdida.
   *[other] ¡Has conseguido { $count } salvavidas! Cada uno te salva de una respuesta fallada o perdida.
}
# Un logro nuevo; { $name } es su nombre.
newach = Nuevo logro: ¡{ $name }!

# Nombres y descripciones de los logros.
ach-name-intro = Bienvenido a bordo
ach-text-intro = Has abierto Kelmoran por primera vez. Escucha, pulsa y sigue el ritmo.
ach-name-fw = Bota de oro
ach-text-fw = Tu equipo marcó cinco goles en la tanda de penaltis.
ach-name-fl = Manos de mantequilla
ach-text-fl = El equipo del ordenador marcó cinco goles en la tanda de penaltis.
ach-name-idle = Pausa para el café
ach-text-idle = Dejaste el juego en pausa durante un minuto entero.
ach-name-dl = Doble problema
ach-text-dl = Lo perdiste todo en doble o nada.
ach-name-dw = Doblado
ach-text-dw = Doblaste tu dinero en doble o nada.
ach-name-w1 = Primera victoria
ach-text-w1 = Completaste tu primer paquete. Ya puedes guardar y salir mientras juegas.
ach-name-w5 = Cinco paquetes
ach-text-w5 = Completaste cinco paquetes.
ach-name-w10 = Diez paquetes
ach-text-w10 = Completaste diez paquetes.
ach-name-w25 = Veinticinco paquetes
ach-text-w25 = Completaste veinticinco paquetes.
ach-name-w50 = Cincuenta paquetes
ach-text-w50 = Completaste cincuenta paquetes. Todo un maestro del ritmo.
ach-name-usepinky = Intocable
ach-text-usepinky = Completaste un paquete sin usar ni un solo salvavidas.
ach-name-lactions = Salida en falso
ach-text-lactions = Fallaste en el primer nivel.
ach-name-fingr = Dedos ágiles
ach-text-fingr = Tu precisión mejoró sin parar durante toda una partida.
ach-name-bulk = Coleccionista
ach-text-bulk = Descargaste de una vez todos los paquetes de la tienda.
ach-name-slotwin = Premio gordo
ach-text-slotwin = Tres iguales en la tragaperras.
ach-name-frust = Casi
ach-text-frust = Una pareja en la tragaperras: recuperaste tu apuesta.
ach-name-catslots = Gato entre rodillos
ach-text-catslots = Los tres rodillos de la tragaperras salieron distintos.
ach-name-robber = Revientacajas
ach-text-robber = Descifraste tres códigos o más en el juego de códigos.
ach-name-pongfire = En llamas
ach-text-pongfire = Más de veinticinco aciertos en el juego de reflejos.
ach-name-pongfail = Dormido al volante
ach-text-pongfail = Ni un solo acierto en el juego de reflejos.
ach-name-faillast = Tan cerca, tan lejos
ach-text-faillast = Fallaste en el último nivel de un paquete.
ach-name-spoiledBrat = Destripador
ach-text-spoiledBrat = Echaste un vistazo a la lista de logros pendientes.

# Cómo conseguir cada logro, leído desde la lista de pistas del menú de logros.
ach-hint-fw = Marca cinco goles en la tanda de penaltis.
ach-hint-fl = Deja que el equipo del ordenador marque cinco goles en la tanda de penaltis.
ach-hint-idle = Deja un nivel en pausa durante un minuto entero.
ach-hint-dl = Piérdelo todo en doble o nada.
ach-hint-dw = Dobla tu dinero en doble o nada.
ach-hint-w1 = Completa un paquete.
ach-hint-w5 = Completa cinco paquetes.
ach-hint-w10 = Completa diez paquetes.
ach-hint-w25 = Completa veinticinco paquetes.
ach-hint-w50 = Completa cincuenta paquetes.
ach-hint-usepinky = Completa un paquete sin usar ni un solo salvavidas.
ach-hint-lactions = Falla en el primer nivel.
ach-hint-fingr = Mejora tu precisión sin parar durante toda una partida.
ach-hint-bulk = Descarga de una vez todos los paquetes de la tienda.
ach-hint-intro = Abre Kelmoran por primera vez.
ach-hint-slotwin = Saca tres iguales en la tragaperras.
ach-hint-frust = Saca una pareja en la tragaperras.
ach-hint-catslots = Saca tres rodillos distintos en la tragaperras.
ach-hint-robber = Descifra tres códigos o más en el juego de códigos.
ach-hint-pongfire = Consigue más de veinticinco aciertos en el juego de reflejos.
ach-hint-pongfail = Termina el juego de reflejos sin un solo acierto.
ach-hint-faillast = Falla en el último nivel de un paquete.

# El menú de logros.
ach-menu = Logros
m-ach-spoilers = Pistas de los logros que te faltan
noach = Todavía no tienes logros. Juega y llegarán.

# Las estadísticas; cada { $count } es un contador, { $time } una duración hablada.
stats-menu-intro = Estadísticas
s-mission-credits = Créditos de misión: { $count }
s-runs = Veces que se abrió el juego: { $count }
s-total-games = Paquetes jugados: { $count }
s-total-levels = Niveles superados: { $count }
s-total-wins = Paquetes completados: { $count }
s-total-safeguards = Salvavidas usados: { $count }
s-total-fails = Niveles fallados: { $count }
s-total-actions = Acciones respondidas: { $count }
s-total-cash = Kelmcoins ganados: { $count }
s-total-downloads = Paquetes descargados: { $count }
s-total-time = Tiempo jugado: { $time }
s-total-taps = Teclas pulsadas a tiempo: { $count }

# El progreso de las misiones.
missions-menu = Misiones

# Comprar salvavidas. { $price } es el precio de uno, { $coins } los kelmcoins del jugador, { $max } los que puede comprar como mucho.
m-safe-select = Comprar salvavidas
safequestion = ¿Cuántos salvavidas? Uno cuesta { $price } kelmcoins; tienes { $coins }, para { $max } como mucho
no-guard-cash = Un salvavidas cuesta { $price } kelmcoins y tienes { $coins }. Gana algunos kelmcoins primero.
