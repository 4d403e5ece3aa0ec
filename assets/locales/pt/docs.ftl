# A opção do manual, quando o manual não pode ser mostrado.

manual-missing = O manual não está entre os arquivos do jogo.
# { $path } é onde a página deveria ter sido escrita; { $error } é o motivo do sistema.
manual-write-failed = Não foi possível escrever o manual em { $path }: { $error }
# { $path } é a página, escrita mas não aberta: o jogador pode abri-la à mão.
manual-open-failed = Não foi possível abrir o manual. Ele foi escrito em { $path }
