# Por que um nome para dois jogadores foi recusado.
t-name-empty = Digite um nome, por favor.
t-name-weird = Esse nome não tem letras nem números, ou tem acentos demais seguidos. Tente outro.
t-name-short = Esse nome é curto demais. Use pelo menos 2 caracteres.
t-name-long = Esse nome é longo demais. Use no máximo 20 caracteres.

# O menu de dois jogadores.
t-menu = Dois jogadores
t-host = Criar uma partida
t-join = Entrar em uma partida
t-about = Como funciona
t-explain = Dois jogadores se revezam no mesmo pacote: quem cria a partida joga os níveis ímpares e o parceiro os pares.
    Enquanto o parceiro joga, você ouve o jogo dele. Page Up e Page Down mudam o volume, V diz onde ele está e C ou F2 escreve uma linha de conversa.
    No fim de cada rodada, os dois ouvem um resumo, e quem criou a partida pode propor o mesmo pacote ou outro.
    Pressione Escape ou Q enquanto espera ou acompanha o parceiro para sair da partida.
t-name-label = Seu nome para o outro jogador
t-name-hint = Entre 2 e 20 caracteres; o parceiro vai ouvi-lo.
t-partner = seu parceiro
t-choose-pack = Escolha o pacote para jogarem juntos
# { $pack }: o nome do pacote; { $levels }: o número de níveis.
t-pack-entry = { $pack }, { $levels ->
        [one] { $levels } nível
       *[other] { $levels } níveis
    }
t-no-packs = Você não tem nenhum pacote que possa ser jogado. Obtenha um na loja primeiro.
t-host-error = Não foi possível criar a partida: { $error }
t-waiting = Esperando alguém entrar em { $pack }. Pressione Escape para parar de esperar.
t-connecting = Conectando com { $name }…
t-connect-failed = Não foi possível conectar ao outro jogador.

# Entrar.
t-no-games = Nenhuma partida espera um parceiro.
t-games-found = { $count ->
        [one] Uma partida espera um parceiro.
       *[other] { $count } partidas esperam parceiros.
    }
# { $status } é t-have ou t-need-download.
t-game-entry = { $host } joga { $pack }, { $levels ->
        [one] { $levels } nível
       *[other] { $levels } níveis
    }, { $status }
t-have = instalado
t-need-download = para baixar
t-refresh = Atualizar a lista
t-list-error = Não foi possível obter a lista de partidas: { $error }
t-download-question = Você não tem o pacote { $pack }. Baixar agora?
t-download-failed = Não foi possível instalar o pacote { $pack }.
t-join-error = Não foi possível entrar na partida: { $error }

# A sessão.
t-connected = Conectado com { $name }. Vocês jogam { $pack }, { $levels ->
        [one] { $levels } nível
       *[other] { $levels } níveis
    }, em turnos.
t-partner-old = O jogo do seu parceiro é uma versão antiga; algumas coisas podem não funcionar.
t-waiting-ready = Esperando { $name } ficar pronto.
t-next-run = Próxima rodada: { $pack }, { $levels ->
        [one] { $levels } nível
       *[other] { $levels } níveis
    }.
t-your-turn = Sua vez: nível { $level } de { $total }.
t-their-turn = Vez de { $name }: nível { $level } de { $total }.
t-status = { $name } está jogando o nível { $level } de { $total }.
t-you-failed = Você falhou o nível { $level }.
t-you-left = Você saiu da partida.
t-they-failed = { $name } falhou o nível { $level }.
t-they-left = { $name } saiu da partida.
t-pack-finished = O pacote { $pack } foi concluído!
t-link-lost = A conexão com o outro jogador foi perdida.

# Conversa.
t-chat-label = Linha de conversa
t-chat-empty = Nada para enviar.
t-chat-sent = Enviado: { $text }
t-chat-from = { $name } diz: { $text }
t-chat-too-fast = Espere { $seconds ->
        [one] { $seconds } segundo
       *[other] { $seconds } segundos
    } antes da próxima linha.

# O resumo e as escolhas depois de uma rodada.
t-sum-title = Resumo
t-sum-title-next = Resumo. E agora?
t-sum-fail = A rodada terminou com um nível falhado.
t-sum-quit = A rodada terminou porque um jogador saiu.
t-sum-complete = O pacote foi jogado até o fim.
t-sum-dropped = A rodada terminou porque a conexão foi perdida.
t-sum-reached = Chegaram ao nível { $level } de { $total }.
t-sum-player = { $name }: { $levels ->
        [one] { $levels } nível passado
       *[other] { $levels } níveis passados
    }, precisão de { $accuracy } por cento, { $actions ->
        [one] { $actions } ação
       *[other] { $actions } ações
    }.
t-sum-no-partner = { $name }: os números não chegaram.
t-sum-together = Juntos: { $levels } de { $total } níveis.
t-next-again = Jogar { $pack } de novo
t-next-other = Escolher outro pacote
t-next-stay = Esperar a próxima proposta de { $name }
t-next-leave = Sair
t-waiting-answer = Esperando a resposta de { $name }. C escreve uma linha de conversa, Escape sai.
t-waiting-offer = Esperando { $name } escolher a próxima rodada. C escreve uma linha de conversa, Escape sai.
t-offer-pack = { $name } propõe { $pack }, { $levels ->
        [one] { $levels } nível
       *[other] { $levels } níveis
    }.
t-offer-again = { $name } propõe { $pack } de novo.
t-offer-question = Jogar?
t-offer-declined = { $name } não quer jogar { $pack }.
t-offer-missing = { $name } não conseguiu o pacote { $pack }.
t-download-failed-next = Não foi possível instalar o pacote { $pack }; a proposta foi recusada.
