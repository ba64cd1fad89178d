; COMDRAIN.COM [PORT]: run by dosbox.sh inside DOSBox after the door. DOSBox ends the
; moment its last command returns, and whatever the door's COM port still held then never
; reaches the caller (the last 12 or 13 bytes of every door). This waits until the port's
; transmitter is empty, at most about ten seconds, and then half a second more, in which
; DOSBox's null-modem passes the last bytes on to the caller's connection.
; PORT is the digit 1 to 4 of COM1 to COM4 (COM1 when none is given); the port's I/O
; address is the one the BIOS found. Ends with errorlevel 0.
; Built with: nasm -f bin -o COMDRAIN.COM comdrain.asm
        cpu     8086
        org     100h

bios_data       equ     40h             ; segment of the BIOS data area
com_addresses   equ     0               ; its four words: the I/O address of COM1 to COM4
timer_ticks     equ     6Ch             ; its tick count, 18.2 ticks a second
line_status     equ     5               ; the UART's line status register, from the address
transmitter_empty equ   40h             ; set when the UART holds no byte left to send
drain_ticks     equ     182             ; about ten seconds
settle_ticks    equ     9               ; about half a second

start:  sti
        mov     ax, bios_data
        mov     es, ax
        ; The port from the command tail, which DOS keeps at 81h and ends with a CR.
        xor     bx, bx
        mov     si, 81h
.blank: lodsb
        cmp     al, ' '
        je      .blank
        sub     al, '1'
        cmp     al, 3
        ja      .port                   ; no digit 1 to 4: COM1
        mov     bl, al
.port:  shl     bx, 1
        mov     dx, [es:com_addresses + bx]
        test    dx, dx
        jz      settle                  ; the BIOS found no such port
        add     dx, line_status
        ; The tick count is watched for changes, never compared, so that its reset at
        ; midnight cannot cut a wait short.
        mov     cx, drain_ticks
        mov     ah, [es:timer_ticks]
.drain: in      al, dx
        test    al, transmitter_empty
        jnz     settle
        cmp     ah, [es:timer_ticks]
        je      .drain
        mov     ah, [es:timer_ticks]
        loop    .drain
settle: mov     cx, settle_ticks
        mov     ah, [es:timer_ticks]
.wait:  hlt                             ; until the next interrupt, the timer's at the latest
        cmp     ah, [es:timer_ticks]
        je      .wait
        mov     ah, [es:timer_ticks]
        loop    .wait
        mov     ax, 4C00h
        int     21h
