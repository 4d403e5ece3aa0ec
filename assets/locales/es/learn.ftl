# Aprender los sonidos de un paquete.

# Las distribuciones de teclas, tal como las nombran el tutorial y los ajustes.
layout-mk1 = Espacio, Tabulador, Intro, Retroceso y las cuatro flechas
layout-mk2 = D, E, F, R, I, K, L y J

# El tutorial del paquete actual; { $count } es su número de sonidos de acción, { $layout } la distribución de teclas.
m-actions = Aprender a jugar. Este paquete tiene { $count ->
    [one] { $count } sonido de acción
   *[other] { $count } sonidos de acción
}. Tus teclas: { $layout }. Pulsa una tecla para oír su acción, mantén Mayúsculas para oír la respuesta y pulsa el punto para el sonido de descanso. Q o Escape vuelve atrás.
# El tutorial del paquete { $pack } de una partida a dos.
t-learn-pack = Aprende el paquete { $pack }. Tiene { $count ->
    [one] { $count } sonido de acción
   *[other] { $count } sonidos de acción
}. Tus teclas: { $layout }. Pulsa una tecla para oír su acción, mantén Mayúsculas para oír la respuesta y pulsa el punto para el sonido de descanso. Control e Intro cuando estés listo para jugar; Q o Escape sale.
