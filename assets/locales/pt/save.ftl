# O arquivo de salvamento do jogador.

save-write-error = Não foi possível salvar seu progresso: { $error }. O jogo o mantém e tentará de novo na próxima alteração.
save-too-large = Não foi possível salvar seu progresso: ele ocuparia mais de { $megabytes ->
    [one] um megabyte
   *[other] { $megabytes } megabytes
}, o máximo que um jogo salvo pode ocupar. O jogo o mantém e tentará de novo na próxima alteração.
save-fallback = Não foi possível salvar seu progresso na pasta de pacotes, então ele foi salvo em { $folder }. O jogo o encontrará lá no próximo início.
save-corrupt = Seu arquivo de salvamento está danificado e não pôde ser lido. Ele foi mantido como { $name } na pasta de pacotes, e um novo jogo começa.
save-corrupt-restored = Seu arquivo de salvamento está danificado e não pôde ser lido. Ele foi mantido como { $name } na pasta de pacotes, e seu progresso foi carregado de outra cópia, que pode ser mais antiga.
