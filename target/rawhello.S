# rawhello: a raw program (no header), loaded at 0x80010000 and started there: prints a line
# and returns to its caller.
	.set noreorder
	.section .text.start, "ax"
	.globl _start
_start:
	addiu	$sp, $sp, -24
	sw	$ra, 16($sp)
	la	$a0, text
	li	$t2, 0xA0
	jalr	$t2
	li	$t1, 0x3E		# puts
	lw	$ra, 16($sp)
	addiu	$sp, $sp, 24
	jr	$ra
	move	$v0, $zero
	.section .rodata
text:	.asciz "RAW HELLO"
