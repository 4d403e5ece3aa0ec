# Downloads e instalações de pacotes interrompidos antes de encher o disco.
download-too-large = Não foi possível instalar o pacote: ele é maior do que um pacote pode ser.
download-disk-full = Não foi possível instalar o pacote: o disco está cheio demais. Libere algum espaço e tente de novo.
# Dito depois de qualquer uma das duas quando já havia um pacote com esse nome.
download-pack-kept = O pacote que você tinha foi mantido.
