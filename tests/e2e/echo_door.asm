; ECHODOOR.COM, the DOSBox test's door: on COM1, as a door talks to its caller, it sends
; a greeting, echoes each byte the caller sends until an ESC, then sends a last line that
; says how many bytes it echoed, and ends with errorlevel 7. Without a byte for about 30
; seconds it says so and ends with errorlevel 3. It drives the UART itself, 8N1, and
; polls it, so that nothing but the emulated port stands between it and the caller.
; Built with: nasm -f bin -o ECHODOOR.COM echo_door.asm
        cpu     8086
        org     100h

bios_data       equ     40h
timer_ticks     equ     6Ch
line_control    equ     3
line_status     equ     5
eight_n_one     equ     03h
data_ready      equ     01h
holding_empty   equ     20h
escape          equ     1Bh
wait_ticks      equ     546             ; about 30 seconds

start:  sti
        mov     ax, bios_data
        mov     es, ax
        mov     dx, [es:0]              ; COM1's I/O address
        mov     [port], dx
        add     dx, line_control
        mov     al, eight_n_one
        out     dx, al
        mov     si, greeting
        call    send_text
.next:  call    receive
        jc      .silent
        cmp     al, escape
        je      .done
        call    send
        inc     word [count]
        jmp     .next
.done:  mov     ax, [count]             ; five decimal digits, from the right
        mov     di, digits + 5
        mov     bx, 10
.digit: xor     dx, dx
        div     bx
        add     dl, '0'
        dec     di
        mov     [di], dl
        cmp     di, digits
        jne     .digit
        mov     si, last_line
        call    send_text
        mov     ax, 4C07h
        int     21h
.silent:
        mov     si, no_key
        call    send_text
        mov     ax, 4C03h
        int     21h

; send: AL to the port, as soon as it takes a byte.
send:   push    ax
        mov     dx, [port]
        add     dx, line_status
.wait:  in      al, dx
        test    al, holding_empty
        jz      .wait
        pop     ax
        sub     dx, line_status
        out     dx, al
        ret

; send_text: the bytes at SI up to a NUL.
send_text:
        lodsb
        test    al, al
        jz      .end
        call    send
        jmp     send_text
.end:   ret

; receive: the port's next byte in AL, or the carry set when none came in time.
receive:
        mov     cx, wait_ticks
        mov     ah, [es:timer_ticks]
        mov     dx, [port]
        add     dx, line_status
.poll:  in      al, dx
        test    al, data_ready
        jnz     .byte
        cmp     ah, [es:timer_ticks]
        je      .poll
        mov     ah, [es:timer_ticks]
        loop    .poll
        stc
        ret
.byte:  sub     dx, line_status
        in      al, dx
        clc
        ret

port:      dw   0
count:     dw   0
greeting:  db   "ECHO DOOR READY", 13, 10, 0
last_line: db   13, 10, "ECHOED "
digits:    db   "00000 BYTES; THIS IS THE DOOR'S LAST LINE, WHOLE", 13, 10, 0
no_key:    db   13, 10, "NO KEY FOR 30 SECONDS", 13, 10, 0
