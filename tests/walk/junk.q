walk walk plain zero
crc form of quelp s