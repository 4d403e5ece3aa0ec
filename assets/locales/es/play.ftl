# Jugar un paquete desde los menús.

kill-save = Tienes una partida guardada de { $pack } en el nivel { $level }. Si juegas ahora se borrará. ¿Borrar la partida guardada y jugar?
pack-missing = No se puede cargar el paquete { $pack }. Puede que falte o esté dañado. Elige otro paquete o vuelve a instalarlo.
saved = Partida guardada. Vuelve a jugar este paquete para continuar desde este nivel.
save-feature = Has desbloqueado guardar y salir. Mientras juegas, pulsa S, o elige Guardar y salir en el menú de pausa, para conservar tu progreso y continuar más tarde desde el mismo nivel.
pack-safeguards = { $count ->
    [one] ¡Paquete completado! Recibes { $count } salvavidas.
   *[other] ¡Paquete completado! Recibes { $count } salvavidas.
}
