# A caixa de texto e o leitor de linhas.

text-deleted = apagado
text-empty = em branco
text-space = espaço
clipboard-error = Erro da área de transferência: { $error }

# Perguntado ao pressionar Escape durante a leitura de um tutorial ou de um texto de ajuda.
leave-tutorial = Sair do tutorial?
leave-tutorial-yes = Sim, sair
leave-tutorial-no = Não, continuar lendo
