# Pack downloads and installations stopped before they fill the disk.
download-too-large = The pack could not be installed: it is larger than a pack may be.
download-disk-full = The pack could not be installed: the disk is too full. Free some space and try again.
# Said after either line when a pack of that name was installed before.
download-pack-kept = The pack you had is kept.
