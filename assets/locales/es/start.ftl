# Arranque, primera vez, menú principal, manual, lista de cambios y descargas de paquetes.

# La primera vez.
read-manual-question = ¡Te damos la bienvenida a Kelmoran! ¿Quieres abrir el manual en tu navegador?
intro = Kelmoran es un juego de ritmo que se juega de oído.
    En cada pulso oyes uno de los sonidos de acción del paquete. Responde con la tecla de ese sonido, a tiempo con el pulso.
    Cuanto más cerca estés de la mitad entre dos pulsos, más puntos consigues.
    Una respuesta equivocada o que falta gasta un salvavidas, o pierde el nivel si no tienes ninguno.
    Los niveles pagan dinero. Las misiones y los logros premian tu progreso.
intro-question = ¿Quieres una breve explicación de las teclas?
intro-tut = En los menús, muévete con las flechas arriba y abajo y elige con Intro. Escape vuelve atrás.
    Re Pág y Av Pág cambian el volumen de la música en cualquier lugar.
    En un nivel, la primera distribución responde con Espacio, Tabulador, Intro, Retroceso y las cuatro flechas.
    P o Escape pausan el nivel. V dice el nivel, T el tiempo jugado, C la puntuación y G tus salvavidas.
    Elige Empezar en el menú principal para jugar.

# Antes del menú principal.
pack-error = El paquete no se puede jugar: falta o está dañado.
nopacks = No hay paquetes disponibles.
found-old-save = Se encontró una partida de una versión antigua de Kelmoran. No se puede cargar, así que recibes 100000 kelmcoins a cambio.

# La presentación del modo a dos; las líneas se leen una a una.
t-promo = Novedad: ¡jugad juntos en línea!
    Dos jugadores se turnan en el mismo paquete, nivel a nivel, y cada uno oye la partida del otro.
    Abre el menú de dos jugadores desde el menú principal para crear una partida o unirte a una.
t-one-game-available = Una partida a dos espera compañero.
# { $count } partidas abiertas.
t-games-available = { $count } partidas a dos esperan compañero.

# El menú principal.
mainmenu = Menú principal
m-start = Empezar
m-together = Jugar juntos
m-together-one = Jugar juntos, 1 partida abierta
m-together-many = Jugar juntos, { $count } partidas abiertas
m-readme = Manual
# { $latest } es la versión más nueva, { $current } la que tienes.
new-update = Actualización disponible: versión { $latest }, tienes la { $current }
m-rev = Empezar al revés
m-safeguards = Comprar salvavidas, { $count ->
    [one] tienes { $count }
   *[other] tienes { $count }
}
m-learn = Aprender a jugar
m-ach = Logros
m-stats = Estadísticas
m-missions = Misiones
m-edit = Editor de paquetes
m-games = Minijuegos
m-browse = Tienda de paquetes, { $coins } kelmcoins
m-browse-unlocked = Tus paquetes
m-unlocked = Escuchar niveles desbloqueados, { $count ->
    [one] { $count } nivel
   *[other] { $count } niveles
}
m-rate-pack = Valorar este paquete
m-settings = Ajustes
m-changes = Novedades

# La opción de actualizar cuando no se pudo abrir ningún navegador; { $url } es la página de descarga.
update-open-failed-copied = No se pudo abrir la página de descarga. Su dirección se copió al portapapeles: { $url }
update-open-failed = No se pudo abrir la página de descarga. Su dirección es { $url }

# La lista de cambios.
changes-menu = Novedades

# Descarga de paquetes; { $current } de { $total }.
downloading-pack = Descargando el paquete { $current } de { $total }.
extracting = Instalando.
# { $error } es el motivo del servidor o del sistema.
download-error = No se pudo descargar el paquete: { $error }
