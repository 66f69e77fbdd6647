// The launcher stub, as the Windows build linked it, carried in veldor-pack's
// own read-only data so that packing needs nothing but veldor-pack itself.
#ifdef _WIN32
	.section .rdata,"dr"
#else
	.section .rodata
#endif
	.globl veldor_stub_begin
	.globl veldor_stub_end
	.balign 16
veldor_stub_begin:
	.incbin VELDOR_STUB_FILE
veldor_stub_end:
#ifndef _WIN32
	.section .note.GNU-stack,"",@progbits
#endif
