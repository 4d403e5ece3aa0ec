# La tienda de paquetes y la vista de tus paquetes.

# Al abrir: { $count } paquetes en la lista, luego las teclas ({ $instructions }).
browse-ready = { $count ->
    [one] Un paquete.
   *[other] { $count } paquetes.
} { $instructions }
m-shop-instructions = Las flechas recorren los paquetes, las letras buscan uno por su nombre, Izquierda y Derecha cambian el orden. Tab reproduce una muestra, Espacio marca paquetes para descargarlos juntos, Intro elige, Escape sale.
m-browse-instructions = Las flechas recorren tus paquetes, las letras buscan uno por su nombre, Izquierda y Derecha cambian el orden. Tab reproduce una muestra, Intro hace actual el paquete, Escape sale.
# La primera fila de la tienda; se pueden descargar { $count } paquetes.
m-shop-download-all = Descargar todos, { $count ->
    [one] un paquete
   *[other] { $count } paquetes
}

# Una fila, después del nombre del paquete.
pack-levels = { $count ->
    [one] 1 nivel.
   *[other] { $count } niveles.
}
pack-update = Se puede descargar una versión nueva.
pack-not-downloaded = Aún no descargado.
pack-cost = Cuesta { $price } kelmcoins.
# { $rating } va con dos decimales.
pack-rating1-user = Valorado con { $rating } por un jugador.
pack-rating = Valorado con { $rating } por { $votes ->
    [one] { $votes } jugador
   *[other] { $votes } jugadores
}.
pack-no-rating = Aún sin valoraciones.
your-rating = Tu valoración: { $rating ->
    [one] { $rating } estrella
   *[other] { $rating } estrellas
}.
your-rating-none = No lo has valorado.

# Los órdenes, anunciados como pestañas.
sort-by-name = Por nombre
sort-by-your-rating = Por tu valoración
sort-by-uncompleted = Sin terminar primero
sort-by-rating = Por valoración

# Comprar; { $price } en kelmcoins.
packno = Este paquete cuesta { $price } kelmcoins. No tienes suficientes.
packprice = ¿Comprar este paquete por { $price } kelmcoins?
pack-downloaded-buy = El paquete está descargado. ¿Lo compras por { $price } kelmcoins para jugarlo?
