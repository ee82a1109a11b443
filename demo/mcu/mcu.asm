; Quillmarch demo set: the 8751 microcontroller program (as31).
;
; What it does:
;   - at start it writes a small V30 routine into the shared window at offset 0:
;       B8 lo hi CB   (MOV AX,counter ; RETF), the counter starting at 0;
;   - external interrupt 0: a command from the V30. The V30 writes the word at
;     window offset 0xFFE last (low byte command, high byte argument); reading
;     it releases the line. Commands: 0x01 play sample <argument>,
;     0x02 add <argument> to the counter (and update the routine). Afterwards
;     0 goes to 0xCFFE, which tells the V30 the next command may come;
;   - external interrupt 1: a byte from the sound CPU (read at external 0x0002,
;     acknowledged by writing 0x0002): the number of a sample to play;
;   - timer 0 (high priority, 8-bit auto-reload): one sample byte from the
;     sample ROM (external 0x0000, which advances by itself) to port 1, the DAC,
;     until the 0x00 end marker; then the DAC rests at 0x80.
;
; The sample table (SAMPLE_COUNT, SAMPLEn_HI/LO/VOL, SAMPLE_RELOAD) is put in
; front of this file by demo/assets/make_assets.py, which made the samples.
;
; External bus:
;   0x0000  read: next sample byte    write: address bits 5-12, starts a sample
;   0x0001                            write: address bits 13-20
;   0x0002  read: sound CPU latch     write: acknowledge (releases line 1)
;   0xC000-0xCFFF  the 4 KB window shared with the V30 (V30 0xB0000-0xB0FFF)

	.equ	WIN_ROUTINE, 0xC000	; the V30 routine, window offset 0
	.equ	WIN_COMMAND, 0xCFFE	; command byte, then its argument at 0xCFFF
	.equ	SMP_DATA, 0x0000
	.equ	SMP_ADDR_HI, 0x0001
	.equ	SOUND_LATCH, 0x0002

	; internal RAM (register bank 0 is used by the interrupt handlers; bank 1
	; is left alone because its R2, address 0x0A, is the sample volume byte)
	.equ	VOLUME, 0x0A		; volume byte the board reads at a sample start
	.equ	COUNT_LO, 0x30		; counter returned by the V30 routine
	.equ	COUNT_HI, 0x31
	.equ	PLAYING, 0x32		; nonzero while a sample streams
	.equ	STACK, 0x50		; stack grows up from 0x51

	.equ	OP_MOV_AX, 0xB8
	.equ	OP_RETF, 0xCB

	.org	0x0000
	ljmp	start
	.org	0x0003
	ljmp	v30_command		; external interrupt 0
	.org	0x000B
	ljmp	sample_tick		; timer 0
	.org	0x0013
	ljmp	sound_request		; external interrupt 1
	.org	0x001B
	reti				; timer 1: not used

	.org	0x0030
start:
	mov	p1, #0x80		; DAC at rest first: until this write the board's
					; DAC level is 0, a loud negative offset
	mov	sp, #STACK
	clr	a
	mov	COUNT_LO, a
	mov	COUNT_HI, a
	mov	PLAYING, a
	mov	VOLUME, a
	lcall	write_routine
	mov	tmod, #0x02		; timer 0: 8-bit auto-reload
	mov	th0, #SAMPLE_RELOAD
	mov	tl0, #SAMPLE_RELOAD
	setb	it0			; both external lines edge-triggered
	setb	it1
	mov	ip, #0x02		; the sample timer outranks the commands
	setb	tr0
	mov	ie, #0x87		; EA, external 1, timer 0, external 0
idle:
	sjmp	idle

; Timer 0: stream one byte. Must not disturb the handlers it interrupts, so
; it saves everything it touches.
sample_tick:
	push	psw
	push	acc
	mov	a, PLAYING
	jz	tick_done
	push	dpl
	push	dph
	mov	dptr, #SMP_DATA
	movx	a, @dptr
	jnz	tick_out
	mov	PLAYING, #0		; end marker: stop, DAC back to rest
	mov	a, #0x80
tick_out:
	mov	p1, a
	pop	dph
	pop	dpl
tick_done:
	pop	acc
	pop	psw
	reti

; External interrupt 0: a command from the V30 in the shared window.
v30_command:
	push	psw
	push	acc
	push	b
	push	dpl
	push	dph
	push	0x03
	push	0x04
	push	0x05
	push	0x06
	push	0x07
	mov	dptr, #WIN_COMMAND
	movx	a, @dptr		; reading releases the line
	mov	r4, a
	inc	dptr
	movx	a, @dptr
	mov	r3, a
	mov	a, r4
	cjne	a, #0x01, cmd_not_play
	mov	a, r3
	lcall	play_sample
	sjmp	cmd_done
cmd_not_play:
	cjne	a, #0x02, cmd_done
	mov	a, r3
	add	a, COUNT_LO
	mov	COUNT_LO, a
	clr	a
	addc	a, COUNT_HI
	mov	COUNT_HI, a
	lcall	write_counter
cmd_done:
	mov	dptr, #WIN_COMMAND
	clr	a
	movx	@dptr, a		; handled: the V30 may send the next one
	pop	0x07
	pop	0x06
	pop	0x05
	pop	0x04
	pop	0x03
	pop	dph
	pop	dpl
	pop	b
	pop	acc
	pop	psw
	reti

; External interrupt 1: a sample request from the sound CPU.
sound_request:
	push	psw
	push	acc
	push	b
	push	dpl
	push	dph
	push	0x05
	push	0x06
	push	0x07
	mov	dptr, #SOUND_LATCH
	movx	a, @dptr		; sample number
	movx	@dptr, a		; acknowledge: releases the line
	lcall	play_sample
	pop	0x07
	pop	0x06
	pop	0x05
	pop	dph
	pop	dpl
	pop	b
	pop	acc
	pop	psw
	reti

; Start sample A (0 to SAMPLE_COUNT - 1; anything else is ignored). The volume
; byte must be in place before the write to 0x0000, which starts the sample.
; Uses A, B, DPTR, R5-R7.
play_sample:
	cjne	a, #SAMPLE_COUNT, ps_range
ps_range:
	jnc	ps_done			; A >= SAMPLE_COUNT
	mov	PLAYING, #0		; the timer leaves the address alone meanwhile
	mov	b, #3
	mul	ab
	mov	r7, a			; offset of the sample's row in the table
	mov	dptr, #sample_table
	movc	a, @a+dptr
	mov	r6, a			; address bits 13-20
	mov	a, r7
	inc	a
	movc	a, @a+dptr
	mov	r5, a			; address bits 5-12
	mov	a, r7
	add	a, #2
	movc	a, @a+dptr
	mov	VOLUME, a
	mov	dptr, #SMP_ADDR_HI
	mov	a, r6
	movx	@dptr, a
	mov	dptr, #SMP_DATA
	mov	a, r5
	movx	@dptr, a
	mov	PLAYING, #1
ps_done:
	ret

; The V30 routine: MOV AX,counter ; RETF.
write_routine:
	mov	dptr, #WIN_ROUTINE
	mov	a, #OP_MOV_AX
	movx	@dptr, a
	mov	dptr, #WIN_ROUTINE + 3
	mov	a, #OP_RETF
	movx	@dptr, a
	; fall through: the counter bytes
write_counter:
	mov	dptr, #WIN_ROUTINE + 1
	mov	a, COUNT_LO
	movx	@dptr, a
	inc	dptr
	mov	a, COUNT_HI
	movx	@dptr, a
	ret

; One row per sample: address bits 13-20, bits 5-12, volume byte.
sample_table:
	.byte	SAMPLE0_HI, SAMPLE0_LO, SAMPLE0_VOL
	.byte	SAMPLE1_HI, SAMPLE1_LO, SAMPLE1_VOL
	.byte	SAMPLE2_HI, SAMPLE2_LO, SAMPLE2_VOL
