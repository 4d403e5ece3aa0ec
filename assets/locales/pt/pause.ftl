# Menu de pausa, aberto sobre um nível em pausa.

pause-menu = Em pausa.
p-resume = Continuar
p-stats = Estatísticas
p-save = Salvar e sair
p-quit = Sair
p-back = Voltar

# Estatísticas da partida no momento da pausa.
p-stats-menu = Estatísticas.
p-stat-score = Pontuação: { $score } pontos.
p-stat-cash = Dinheiro ganho até agora: { $amount } kelmcoins.
p-stat-level = Nível { $level } de { $total }.
p-stat-guards = { $count ->
    [one] Resta { $count } salva-vidas.
   *[other] Restam { $count } salva-vidas.
}
p-stat-time = Tempo jogado: { $time }.
p-stat-accuracy = Precisão neste nível: { $percent } por cento.
p-stat-points = Média de pontos por resposta neste nível: { $points }.
p-stat-progress = Batida { $current } de { $total } neste nível.
p-stat-volume = Volume da música: { $percent } por cento.
