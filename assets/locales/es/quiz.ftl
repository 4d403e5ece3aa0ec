# El concurso musical: ¿de cuál de tus paquetes viene esta música?
mini-gq = Concurso musical
tut-gq = Concurso musical: suena una música de uno de tus paquetes y eliges de qué paquete viene entre un máximo de cinco nombres.
    Solo participan los paquetes en los que has alcanzado algún nivel, y solo la música de los niveles alcanzados.
    Las copias de un mismo paquete cuentan como una sola respuesta.
    El concurso sigue hasta tu primera respuesta equivocada, o hasta que se hayan preguntado todas las músicas. Escape cuenta como respuesta equivocada.
    Cada respuesta correcta vale 100 kelmcoins al final. Con más de 20 respuestas correctas ganas además un salvavidas por cada 5.
    Para jugar necesitas al menos cinco paquetes distintos con algún nivel alcanzado.
need5 = El concurso musical necesita al menos cinco paquetes distintos en los que hayas alcanzado algún nivel. Juega más paquetes y vuelve.
gq-welcome = ¡Bienvenido al concurso musical! Escucha la música y elige el paquete del que viene.
quiz-question = ¿De qué paquete es esta música?
gq-win = Has oído todas las músicas. ¡Muy bien!
# { $correct } es el número de respuestas correctas.
gq-end = El concurso ha terminado. Diste { $correct ->
    [one] { $correct } respuesta correcta
   *[other] { $correct } respuestas correctas
}.
