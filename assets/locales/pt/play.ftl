# Jogar um pacote a partir dos menus.

kill-save = Você tem um jogo salvo de { $pack } no nível { $level }. Jogar agora vai apagá-lo. Apagar o jogo salvo e jogar?
pack-missing = Não foi possível carregar o pacote { $pack }. Ele pode estar ausente ou danificado. Escolha outro pacote ou instale-o novamente.
saved = Jogo salvo. Jogue este pacote de novo para continuar deste nível.
save-feature = Você desbloqueou salvar e sair. Durante o jogo, pressione S, ou escolha Salvar e sair no menu de pausa, para salvar seu progresso e continuar mais tarde do mesmo nível.
pack-safeguards = { $count ->
    [one] Pacote concluído! Você ganha { $count } salva-vidas.
   *[other] Pacote concluído! Você ganha { $count } salva-vidas.
}
