# Operations not yet split into their own module files (none left).
