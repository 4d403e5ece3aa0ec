# El archivo de guardado del jugador.

save-write-error = No se pudo guardar tu progreso: { $error }. El juego lo conserva y lo intentará de nuevo en el próximo cambio.
save-too-large = No se pudo guardar tu progreso: ocuparía más de { $megabytes ->
    [one] un megabyte
   *[other] { $megabytes } megabytes
}, lo máximo que puede ocupar una partida guardada. El juego lo conserva y lo intentará de nuevo en el próximo cambio.
save-fallback = No se pudo guardar tu progreso en la carpeta de paquetes, así que se guardó en { $folder }. El juego lo encontrará allí en el próximo inicio.
save-corrupt = Tu archivo de guardado está dañado y no se pudo leer. Se ha conservado como { $name } en la carpeta de paquetes, y empieza una partida nueva.
save-corrupt-restored = Tu archivo de guardado está dañado y no se pudo leer. Se ha conservado como { $name } en la carpeta de paquetes, y tu progreso se ha cargado de otra copia, que puede ser más antigua.
