// placeholder until the host side is written
