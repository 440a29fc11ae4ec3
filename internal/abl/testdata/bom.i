// saved with a byte-order mark
USING bom.
