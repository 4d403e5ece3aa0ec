# Downloads e instalações de pacotes interrompidos antes de encher o disco.
download-too-large = Não foi possível instalar o pacote: ele é maior do que um pacote pode ser. O pacote que você tinha foi mantido.
download-disk-full = Não foi possível instalar o pacote: o disco está cheio demais. Libere algum espaço e tente de novo. O pacote que você tinha foi mantido.
