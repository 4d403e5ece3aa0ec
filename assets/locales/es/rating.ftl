# Valorar el paquete actual después de jugarlo.

# El título del menú de estrellas, también su primera línea.
rate-pack-prompt = ¿Qué valoración le das a este paquete?
rate-star = 1 estrella
# { $count } va de 2 a 5.
rate-stars = { $count } estrellas
rate-skip = Omitir
rate-pack-thanks = ¡Gracias por valorar este paquete!
