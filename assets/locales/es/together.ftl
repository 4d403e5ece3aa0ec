# Por qué se rechazó un nombre para dos jugadores.
t-name-empty = Escribe un nombre, por favor.
t-name-weird = Ese nombre no tiene letras ni números, o lleva demasiados acentos seguidos. Prueba con otro.
t-name-short = Ese nombre es demasiado corto. Usa al menos 2 caracteres.
t-name-long = Ese nombre es demasiado largo. Usa como mucho 20 caracteres.

# El menú de dos jugadores.
t-menu = Dos jugadores
t-host = Crear una partida
t-join = Unirse a una partida
t-about = Cómo funciona
t-explain = Dos jugadores se turnan en el mismo paquete: quien crea la partida juega los niveles impares y su compañero los pares.
    Mientras tu compañero juega, oyes su partida. Avance de página y Retroceso de página cambian su volumen, V te dice por dónde va y C o F2 escribe una línea de chat.
    Al terminar una ronda, ambos oís un resumen, y quien creó la partida puede ofrecer el mismo paquete u otro.
    Pulsa Escape o Q mientras esperas o sigues a tu compañero para dejar la partida.
t-name-label = Tu nombre para el otro jugador
t-name-hint = Entre 2 y 20 caracteres; tu compañero lo oye.
t-partner = tu compañero
t-choose-pack = Elige el paquete para jugar juntos
# { $pack }: el nombre del paquete; { $levels }: su número de niveles.
t-pack-entry = { $pack }, { $levels ->
        [one] { $levels } nivel
       *[other] { $levels } niveles
    }
t-no-packs = No tienes ningún paquete que se pueda jugar. Consigue uno en la tienda primero.
t-host-error = No se pudo crear la partida: { $error }
t-waiting = Esperando a que alguien se una a { $pack }. Pulsa Escape para dejar de esperar.
t-connecting = Conectando con { $name }…
t-connect-failed = No se pudo conectar con el otro jugador.

# Unirse.
t-no-games = No hay partidas esperando compañero.
t-games-found = { $count ->
        [one] Una partida espera compañero.
       *[other] { $count } partidas esperan compañero.
    }
# { $status } es t-have o t-need-download.
t-game-entry = { $host } juega { $pack }, { $levels ->
        [one] { $levels } nivel
       *[other] { $levels } niveles
    }, { $status }
t-have = instalado
t-need-download = por descargar
t-refresh = Actualizar la lista
t-list-error = No se pudo obtener la lista de partidas: { $error }
t-download-question = No tienes el paquete { $pack }. ¿Descargarlo ahora?
t-download-failed = No se pudo instalar el paquete { $pack }.
t-join-error = No se pudo entrar en la partida: { $error }

# La sesión.
t-connected = Conectado con { $name }. Jugáis { $pack }, { $levels ->
        [one] { $levels } nivel
       *[other] { $levels } niveles
    }, por turnos.
t-partner-old = El juego de tu compañero es una versión antigua; puede que algo no funcione.
t-waiting-ready = Esperando a que { $name } esté listo.
t-next-run = Siguiente ronda: { $pack }, { $levels ->
        [one] { $levels } nivel
       *[other] { $levels } niveles
    }.
t-your-turn = Tu turno: nivel { $level } de { $total }.
t-their-turn = Turno de { $name }: nivel { $level } de { $total }.
t-status = { $name } juega el nivel { $level } de { $total }.
t-you-failed = Has fallado el nivel { $level }.
t-you-left = Has dejado la partida.
t-they-failed = { $name } ha fallado el nivel { $level }.
t-they-left = { $name } ha dejado la partida.
t-pack-finished = ¡El paquete { $pack } está terminado!
t-link-lost = Se perdió la conexión con el otro jugador.

# Chat.
t-chat-label = Línea de chat
t-chat-empty = No hay nada que enviar.
t-chat-sent = Enviado: { $text }
t-chat-from = { $name } dice: { $text }
t-chat-too-fast = Espera { $seconds ->
        [one] { $seconds } segundo
       *[other] { $seconds } segundos
    } antes de la siguiente línea.

# El resumen y lo que se elige después de una ronda.
t-sum-title = Resumen
t-sum-title-next = Resumen. ¿Y ahora?
t-sum-fail = La ronda terminó con un nivel fallado.
t-sum-quit = La ronda terminó porque un jugador se fue.
t-sum-complete = El paquete se jugó hasta el final.
t-sum-dropped = La ronda terminó porque se perdió la conexión.
t-sum-reached = Se llegó al nivel { $level } de { $total }.
t-sum-player = { $name }: { $levels ->
        [one] { $levels } nivel superado
       *[other] { $levels } niveles superados
    }, precisión del { $accuracy } por ciento, { $actions ->
        [one] { $actions } acción
       *[other] { $actions } acciones
    }.
t-sum-no-partner = { $name }: no llegaron sus cifras.
t-sum-together = Juntos: { $levels } de { $total } niveles.
t-next-again = Jugar { $pack } otra vez
t-next-other = Elegir otro paquete
t-next-stay = Esperar la siguiente propuesta de { $name }
t-next-leave = Salir
t-waiting-answer = Esperando la respuesta de { $name }. C escribe una línea de chat, Escape sale.
t-waiting-offer = Esperando a que { $name } elija la siguiente ronda. C escribe una línea de chat, Escape sale.
t-offer-pack = { $name } propone { $pack }, { $levels ->
        [one] { $levels } nivel
       *[other] { $levels } niveles
    }.
t-offer-again = { $name } propone { $pack } otra vez.
t-offer-question = ¿Jugarlo?
t-offer-declined = { $name } no quiere jugar { $pack }.
t-offer-missing = { $name } no pudo conseguir el paquete { $pack }.
t-download-failed-next = No se pudo instalar el paquete { $pack }; la propuesta queda rechazada.
