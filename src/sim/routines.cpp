// Routines of the furnace program (filled in below).
