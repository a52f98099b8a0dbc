# The smallest entry point a linked Windows program needs; the fixtures are
# only read, never run.
  .globl start
  .text
start:
  ret
