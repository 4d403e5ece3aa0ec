# El editor de paquetes: los archivos que necesita la carpeta de un paquete, cada uno por su papel.

missing-files = No se puede abrir esta carpeta: faltan estos archivos obligatorios.
missing-optional = Faltan estos archivos opcionales. El paquete funciona sin ellos, pero es mejor con ellos.
pack-file-a1 = sonido de acción 1, que suena en un pulso; el jugador responde con su tecla
pack-file-a2 = sonido de acción 2
pack-file-a3 = sonido de acción 3
pack-file-a4 = sonido de acción 4
pack-file-a5 = sonido de acción 5
pack-file-a6 = sonido de acción 6
pack-file-a7 = sonido de acción 7
pack-file-a8 = sonido de acción 8
pack-file-a9 = sonido de acción 9
pack-file-o2 = sonido de respuesta de la acción 2, que suena cuando el jugador pulsa su tecla
pack-file-o3 = sonido de respuesta de la acción 3
pack-file-o4 = sonido de respuesta de la acción 4
pack-file-o5 = sonido de respuesta de la acción 5
pack-file-o6 = sonido de respuesta de la acción 6
pack-file-o7 = sonido de respuesta de la acción 7
pack-file-o8 = sonido de respuesta de la acción 8
pack-file-o9 = sonido de respuesta de la acción 9
pack-file-1music = música del nivel 1
pack-file-2music = música del nivel 2
pack-file-3music = música del nivel 3
pack-file-fail = suena cuando se pierde un nivel
pack-file-name = una grabación del nombre del paquete
pack-file-loop = un fragmento de la música del paquete que puede repetirse
pack-file-select = suena cuando se elige el paquete
pack-file-win = suena cuando se gana un nivel
pack-file-boot = suena cuando el jugador cambia a este paquete
pack-file-credits = los créditos del paquete, que suenan al completarlo
pack-file-nlevel = suena antes de cada nivel nuevo
pack-file-pre1 = introducción que suena antes del nivel 1; pre2, pre3 y así para los demás niveles

# El menú del editor y la grabación.
select-pack = Elige la carpeta de tu paquete
m-select-edit = Editor de paquetes
m-pack-tut = Cómo funciona el editor
play-pack = Jugar este paquete
m-upload = Subir este paquete al servidor
start-over = Grabar todos los niveles desde el principio
# { $level } es el primer nivel aún sin grabar.
cont-pack = Seguir grabando desde el nivel { $level }
packtut = El editor de paquetes convierte una carpeta de sonidos en un paquete. Elige una opción de grabación, escucha la música del nivel y pulsa Espacio en cada pulso. Tras diez pulsaciones se conoce el pulso del nivel: un pitido lo marca. Pulsa Intro para guardarlo y pasar al nivel siguiente, Espacio para marcar otra vez el nivel, o Escape para parar. Lo grabado se escribe en bpm.txt, en la carpeta, al parar. Jugar este paquete lo prueba enseguida; subir lo envía al servidor.
# { $error } es la carpeta o el motivo del sistema.
folder-error = No se pudo con esta carpeta: { $error }. No se cambió nada.
upload-success = Tu paquete se ha subido. ¡Gracias!
upload-error = No se pudo subir el paquete: { $error }
upload-too-large = No se pudo subir el paquete: es más grande de lo que puede ser un paquete, o tiene demasiados archivos.
