; The game (CS = 1000): set-up, then one call of game_frame per video frame.
;
; Screen (48 x 32 cells of layer A over the scrolling backdrop of layer B):
;   row 0       player 1's score, high score, the 8751's counter (above
;               the sprites)
;   row 1       player 2's score
;   row 2       title
;   rows 4-26   playfield: the ships, their shots, waves of enemies; rows 24
;               and 25 hold the players' time and ships during a game
;   rows 27-31  status panel below the raster split: inputs, DIP switches,
;               credits, kills, frame count
;
; Two players play at once, each with a ship of its own: player 1 on port
; 00, player 2 on port 01 (the same bits). Either start button with a credit
; brings its player in, from the attract mode (which starts the game) or
; during a game; each credit buys that player 40 seconds. The game is over
; when neither player is left. Coins from either slot count as credits.

STATE_ATTRACT   equ 0               ; game_state values: offsets into state_table
STATE_PLAY      equ 2
STATE_OVER      equ 4

PLAY_FRAMES     equ 55 * 40         ; a credit buys 40 seconds
OVER_FRAMES     equ 55 * 3
IDLE_AUTOPILOT  equ 55 * 5          ; the ship flies itself after 5 idle seconds
SOUND_START_FRAME equ 20            ; frames for the Z80 program to get going

SHIP_MIN_X      equ 8
SHIP_MAX_X      equ 360
SHIP_MIN_Y      equ 40
SHIP_MAX_Y      equ 192
SHOT_SPEED      equ 6
FIRE_DELAY      equ 7
ENEMY_BOTTOM    equ 208             ; enemies leaving here re-enter at the top
BLAST_FRAMES    equ 16              ; 4 explosion pictures of 4 frames each
SAFE_FRAMES     equ 110             ; 2 seconds without harm after a loss
LINE_COL        equ 16              ; the players' lines: columns 16 to 41
LINE_CELLS      equ 26
SHIP_START_X    equ (384 - 16) / 2
SHIP2_START_X   equ SHIP_START_X + 48
SHIP_START_Y    equ SHIP_MAX_Y - 16

; Sprite slots (8 bytes each in sprite RAM)
SLOT_SHIP       equ 0
SLOT_SHIP2      equ 1
SLOT_SHOTS      equ 2
SLOT_ENEMIES    equ SLOT_SHOTS + MAX_SHOTS
SLOT_BLASTS     equ SLOT_ENEMIES + MAX_ENEMIES
SLOTS_USED      equ SLOT_BLASTS + MAX_BLASTS

section code1

; ---------------------------------------------------------------- set-up

; Palettes, both tile maps, sprite RAM and the scroll and raster registers.
video_setup:
        push ds
        mov ax, SEG_TABLES
        mov ds, ax
        mov si, tile_palette_data
        mov ax, SEG_TILE_PAL
        mov es, ax
        xor di, di
        mov cx, 0xC00 / 2
        rep movsw
        mov si, sprite_palette_data
        mov ax, SEG_SPR_PAL
        mov es, ax
        xor di, di
        mov cx, 0xC00 / 2
        rep movsw
        mov si, backdrop_map_data
        mov ax, SEG_MAP_B
        mov es, ax
        xor di, di
        mov cx, 16384 / 2
        rep movsw
        pop ds

        xor di, di
        mov cx, 64 * 64
        call clear_text

        mov ax, SEG_SPRITES
        mov es, ax
        xor di, di
        xor ax, ax
        mov cx, 1024 / 2
        rep stosw
        out OUT_SPRITE_COPY, al

        ; Layer A fixed with map cell (0,0) at the top left of the screen.
        mov ax, -128
        out OUT_SCROLL_AY, ax
        mov ax, -64
        out OUT_SCROLL_AX, ax
        mov ax, SPLIT_LINE + 128
        out OUT_RASTER, ax
        mov ax, SEG_VARS
        mov es, ax
        retf

; Copies the Z80 program to its memory and lets the Z80 run.
sound_setup:
        push ds
        mov ax, SEG_SOUND_ROM
        mov ds, ax
        mov ax, SEG_Z80
        mov es, ax
        mov si, sound_program
        xor di, di
        mov cx, SOUND_WORDS
        rep movsw
        pop ds
        mov ax, SEG_VARS
        mov es, ax
        or byte [video_ctl], VIDEO_Z80_RUN
        mov al, [video_ctl]
        out OUT_VIDEO, al
        retf

; Fixed texts, the high score, the first wave.
game_setup:
        mov si, fixed_texts
.text:
        cs lodsw                    ; AX = position (row, column), 0 ends
        or ax, ax
        jz .texts_done
        mov dx, ax
        cs lodsb
        mov bl, al                  ; attribute
        call print_at
        jmp .text
.texts_done:
        ; A bar along the top of the status panel, above the sprites.
        mov ax, SEG_MAP_A
        mov es, ax
        mov di, CELL(27, 0)
        mov cx, 48
.bar:
        mov ax, TILE_A_PANEL + 9
        stosw
        mov ax, ATTR_BAR
        stosw
        loop .bar
        mov ax, SEG_VARS
        mov es, ax
        mov word [hiscore], 0x0000  ; 00010000
        mov word [hiscore + 2], 0x0001
        mov word [ship_x + PLAYER1], SHIP_START_X
        mov word [ship_y + PLAYER1], SHIP_START_Y
        mov word [ship_x + PLAYER2], SHIP2_START_X
        mov word [ship_y + PLAYER2], SHIP_START_Y
        mov byte [in_player], 0xFF          ; nothing held before the first frame:
        mov byte [in_system], 0xFF          ; read_inputs keeps them as the previous
        mov word [game_state], STATE_ATTRACT
        call decode_dips
        call spawn_wave
        retf

; The DIP switch word holds packed fields (active low); EXT pulls each one
; out of the stored word: lives bits 0-1, attract sound bit 2, difficulty
; bits 11-12, invulnerability bit 14.
decode_dips:
        mov si, dip_word
        mov cl, 0
        ext_imm cl, 1               ; 2 bits
        mov bx, ax
        mov al, [cs:lives_counts + bx]
        mov [start_lives], al
        shl bx, 1
        mov si, [cs:lives_names + bx]
        mov di, CELL(29, 1)
        mov bl, ATTR_TEXT
        call print

        mov si, dip_word
        mov cl, 2
        ext_imm cl, 0               ; 1 bit
        mov bx, ax
        shl bx, 1
        mov si, [cs:sound_names + bx]
        mov di, CELL(29, 10)
        mov bl, ATTR_TEXT
        call print
        ; Attract sound on (switch on = bit 0) is what the Z80 is told.
        xor al, 1
        jz .quiet
        set1m8 flags, 2
.quiet:
        mov si, dip_word
        mov cl, 11
        ext_imm cl, 1
        mov bx, ax
        shl bx, 1
        mov si, [cs:rank_names + bx]
        mov di, CELL(29, 22)
        mov bl, ATTR_TEXT
        call print

        mov si, dip_word
        mov cl, 14
        ext_imm cl, 0
        or ax, ax                   ; switch on (0): the ship cannot be hit
        jnz .mortal
        set1m8 flags, 4
.mortal:
        mov bx, ax
        shl bx, 1
        mov si, [cs:invul_names + bx]
        mov di, CELL(29, 36)
        mov bl, ATTR_TEXT
        call print
        ret

; ---------------------------------------------------------------- frame

; The top rows of the screen are drawn right after the vertical blank, so
; the HUD (the new inputs, everything else as the last frame left it) is
; written at once, while the blank lasts; the rest of the frame touches only
; what the beam reaches much later.
game_frame:
        call sound_send
        call read_inputs
        call draw_hud
        call sound_start
        mov bx, [game_state]
        jmp [cs:state_table + bx]
state_done:
        call update_shots
        call update_enemies
        call update_blasts
        call collide
        call build_sprites
        call mcu_frame
        retf

state_table:
        dw jump_attract, jump_play, jump_over

; Reads the player and system ports; remembers last frame's values so that
; presses can be told from holds.
read_inputs:
        mov al, [in_player]
        mov [in_prev_player], al
        mov al, [in_system]
        mov [in_prev_system], al
        in al, IN_PLAYER
        mov [in_player], al
        mov [p_in + PLAYER1], al
        in al, IN_PLAYER2
        mov [in_player2], al
        mov [p_in + PLAYER2], al
        in al, IN_SYSTEM
        mov [in_system], al
        ; Coins: one credit per press of either coin switch.
        test1 al, 2
        jnz .no_coin1
        test1m8 in_prev_system, 2
        jz .no_coin1
        call add_credit
.no_coin1:
        mov al, [in_system]
        test1 al, 3
        jnz .no_coin2
        test1m8 in_prev_system, 3
        jz .no_coin2
        call add_credit
.no_coin2:
        ret

; One credit more, packed BCD, at most 99, with the jingle.
add_credit:
        mov al, [credits]
        add al, 1
        daa
        jc .full
        mov [credits], al
        mov ax, MCU_PLAY | (SAMPLE_JINGLE << 8) ; jingle straight from the 8751
        call mcu_queue_cmd
.full:
        ret

; Once the Z80 has had time to start: tell it whether attract sound is on
; (second latch), then start the music.
sound_start:
        test1m8 flags, 3
        jnz .done
        cmp word [frame_count], SOUND_START_FRAME
        jb .done
        set1m8 flags, 3
        mov al, [flags]
        shr al, 2
        and al, 1
        out OUT_SOUND2, al
        mov al, SND_MUSIC_ON
        call sound_queue_cmd
.done:
        ret

; The sound latch holds one byte until the Z80 takes it, and nothing tells
; the V30 when that has happened: commands wait in a queue and go out one
; per frame, far more time than the Z80 needs to take each.
sound_queue_cmd:
        push bx
        mov bl, [snd_q_tail]
        mov bh, bl
        inc bh
        and bh, SND_QUEUE_LEN - 1
        cmp bh, [snd_q_head]
        je .full                            ; dropped: a burst beyond the queue
        xor bh, bh
        mov [snd_queue + bx], al
        inc bl
        and bl, SND_QUEUE_LEN - 1
        mov [snd_q_tail], bl
.full:
        pop bx
        ret

sound_send:
        mov bl, [snd_q_head]
        cmp bl, [snd_q_tail]
        je .done
        xor bh, bh
        mov al, [snd_queue + bx]
        out OUT_SOUND, al
        inc bl
        and bl, SND_QUEUE_LEN - 1
        mov [snd_q_head], bl
.done:
        ret

; ---------------------------------------------------------------- states

state_attract:
        ; Blink the prompt every 32 frames.
        test word [frame_count], 31
        jnz .no_blink
        not1m8 flags, 0
.no_blink:
        mov di, CELL(24, 18)
        mov cx, 12
        call clear_text
        test1m8 flags, 0
        jz .prompt_done
        mov si, txt_insert_coin
        cmp byte [credits], 0
        je .show
        mov si, txt_push_start
.show:
        mov di, CELL(24, 18)
        mov bl, ATTR_HILITE
        call print
.prompt_done:
        call player_joins
        mov ax, [p_on + PLAYER1]
        or ax, [p_on + PLAYER2]
        jnz .start
        mov di, PLAYER1                     ; the attract mode's ship
        call move_ship
        jmp state_done
.start:
        mov word [game_state], STATE_PLAY
        mov word [idle_frames], 0
        call clear_player_lines
        mov di, PLAYER1                     ; whoever came in moves at once
        call move_if_on
        mov di, PLAYER2
        call move_if_on
        jmp state_done

state_play:
        mov di, PLAYER1
        call play_player
        mov di, PLAYER2
        call play_player
        call player_joins
        mov ax, [p_on + PLAYER1]
        or ax, [p_on + PLAYER2]
        jz .over
        mov di, PLAYER1
        call show_player
        mov di, PLAYER2
        call show_player
        jmp state_done
.over:
        mov word [state_timer], OVER_FRAMES
        mov word [game_state], STATE_OVER
        call clear_player_lines
        mov si, txt_game_over
        mov di, CELL(24, 19)
        mov bl, ATTR_HILITE
        call print
        mov al, SND_MUSIC_OFF
        call sound_queue_cmd
        jmp state_done

state_over:
        dec word [state_timer]
        jnz .wait
        mov word [game_state], STATE_ATTRACT
        call clear_player_lines
        mov al, SND_MUSIC_ON
        call sound_queue_cmd
.wait:
        jmp state_done

; ---------------------------------------------------------------- players

; Both players, player 1 first: each that is out of the game comes in on
; its start button (port 02 bit 0 or 1) while there is a credit.
player_joins:
        mov di, PLAYER1
        call player_join
        mov di, PLAYER2
        ; falls through

; player_join: player DI comes in if it is out, holds its start button and
; a credit is there: one credit less, a fresh score, ships and 40 seconds,
; its ship at its starting place, its line cleared, the jingle.
player_join:
        cmp word [p_on + di], 0
        jne .done
        mov cx, di
        shr cx, 1                           ; CL = the start button's bit
        mov al, [in_system]
        shr al, cl
        test al, 1
        jnz .done
        mov al, [credits]
        or al, al
        jz .done
        sub al, 1
        das
        mov [credits], al
        mov word [p_on + di], 1
        mov word [p_timer + di], PLAY_FRAMES
        mov al, [start_lives]
        xor ah, ah
        mov [lives + di], ax
        mov word [ship_safe + di], SAFE_FRAMES
        mov word [fire_delay + di], 0
        mov ax, [cs:ship_start_x + di]
        mov [ship_x + di], ax
        mov word [ship_y + di], SHIP_START_Y
        mov bx, di
        shl bx, 1                           ; 4 score bytes per player
        xor ax, ax
        mov [score + bx], ax
        mov [score + bx + 2], ax
        call clear_player_status
        mov al, SND_SAMPLE + SAMPLE_JINGLE  ; jingle through the Z80
        call sound_queue_cmd
.done:
        ret

ship_start_x:   dw SHIP_START_X, SHIP2_START_X

; play_player: one frame of player DI, if in the game: its time runs down
; (at 0 it is out), its ship moves and meets the enemies.
play_player:
        cmp word [p_on + di], 0
        je .done
        dec word [p_timer + di]
        jnz .playing
        mov word [p_on + di], 0
        mov word [ship_safe + di], 0
        jmp clear_player_status
.playing:
        call move_ship
        call ship_hits
.done:
        ret

move_if_on:
        cmp word [p_on + di], 0
        je .done
        call move_ship
.done:
        ret

; player_line: DX = where player DI's line is, from row 24 (one row per
; player).
player_line:
        mov dx, di
        shl dx, 7                           ; 0 or 256: row 24 or 25
        ret

; clear_player_status: blanks player DI's line after its label.
clear_player_status:
        push di
        call player_line
        mov di, CELL(24, 19)
        add di, dx
        mov cx, LINE_COL + LINE_CELLS - 19
        call clear_text
        pop di
        ret

clear_player_lines:
        mov di, CELL(24, LINE_COL)
        mov cx, LINE_CELLS
        call clear_text
        mov di, CELL(25, LINE_COL)
        mov cx, LINE_CELLS
        jmp clear_text

; show_player: player DI's line: its label, then its time and ships while
; it plays, or what brings it in ("INSERT COIN", "PUSH START").
show_player:
        push di
        call player_line
        mov si, txt_p1
        cmp di, PLAYER1
        je .label
        mov si, txt_p2
.label:
        mov di, CELL(24, LINE_COL)
        add di, dx
        mov bl, ATTR_HILITE
        call print
        pop di
        cmp word [p_on + di], 0
        je .out
        mov cx, [lives + di]
        push cx
        mov ax, [p_timer + di]              ; seconds left: frames / 55
        push dx
        xor dx, dx
        mov cx, 55
        div cx
        inc ax
        pop dx
        mov di, CELL(24, 19)
        add di, dx
        mov bl, ATTR_TEXT
        mov si, txt_time
        call print
        call print_dec2
        mov si, txt_ships
        mov di, CELL(24, 33)
        add di, dx
        call print
        pop ax                              ; AL = ships
        call put_digit_map
        ret
.out:
        mov si, txt_insert_coin
        cmp byte [credits], 0
        je .show
        mov si, txt_push_start
.show:
        mov di, CELL(24, 19)
        add di, dx
        mov bl, ATTR_HILITE
        call print
        ret

; The ship DI against the enemies (unless the invulnerability switch is on,
; or it has just lost a life): a touch destroys both, costs a life, and the
; last life takes the player out on the next frame.
ship_hits:
        cmp word [ship_safe + di], 0
        je .open
        dec word [ship_safe + di]
        ret
.open:
        test1m8 flags, 4
        jnz .done
        xor bx, bx
.enemy:
        cmp word [enemy_kind + bx], 0
        je .next
        mov ax, [ship_x + di]
        sub ax, [enemy_x + bx]
        jns .dx_pos
        neg ax
.dx_pos:
        cmp ax, 12
        jge .next
        mov ax, [ship_y + di]
        sub ax, [enemy_y + bx]
        jns .dy_pos
        neg ax
.dy_pos:
        cmp ax, 12
        jge .next
        call destroy_enemy
        mov word [ship_safe + di], SAFE_FRAMES
        dec word [lives + di]
        jnz .done
        mov word [p_timer + di], 1
        ret
.next:
        add bx, 2
        cmp bx, MAX_ENEMIES * 2
        jb .enemy
.done:
        ret

; ---------------------------------------------------------------- ship

; Moves the ship of player DI by its stick (bits 0-3 of its port, low =
; held) and fires with button 1 (FM laser) or button 2 (sampled laser). In
; the attract mode, after a few idle seconds, an autopilot sways player 1's
; ship and keeps firing. Keeps DI.
move_ship:
        mov al, [p_in + di]
        mov ah, al
        not ah
        and ah, 0xEF                        ; bit 4 is not a control
        jz .idle
        mov word [idle_frames], 0
        jmp .steer
.idle:
        cmp word [game_state], STATE_ATTRACT
        jne .steer
        cmp word [idle_frames], IDLE_AUTOPILOT
        jae .autopilot
        inc word [idle_frames]
.steer:
        test1 al, 0
        jnz .no_right
        add word [ship_x + di], 2
.no_right:
        test1 al, 1
        jnz .no_left
        sub word [ship_x + di], 2
.no_left:
        test1 al, 2
        jnz .no_down
        add word [ship_y + di], 2
.no_down:
        test1 al, 3
        jnz .no_up
        sub word [ship_y + di], 2
.no_up:
        mov ah, SND_FM_LASER
        test1 al, 7
        jz .fire
        mov ah, SND_SAMPLE + SAMPLE_LASER
        test1 al, 6
        jz .fire
        jmp .clamp

.autopilot:
        mov bx, [frame_count]
        shr bx, 1
        and bx, 63
        mov al, [cs:sine_table + bx]
        cbw
        mov dx, 150
        imul dx
        sar ax, 7
        add ax, (384 - 16) / 2
        mov [ship_x + di], ax
        mov ah, SND_FM_LASER
        test word [frame_count], 16
        jz .fire
        jmp .clamp

.fire:                                      ; AH = sound command for the shot
        cmp word [fire_delay + di], 0
        jne .clamp
        call fire_shot
.clamp:
        cmp word [fire_delay + di], 0
        je .no_delay
        dec word [fire_delay + di]
.no_delay:
        mov ax, [ship_x + di]
        cmp ax, SHIP_MIN_X
        jge .x_low_ok
        mov ax, SHIP_MIN_X
.x_low_ok:
        cmp ax, SHIP_MAX_X
        jle .x_high_ok
        mov ax, SHIP_MAX_X
.x_high_ok:
        mov [ship_x + di], ax
        mov ax, [ship_y + di]
        cmp ax, SHIP_MIN_Y
        jge .y_low_ok
        mov ax, SHIP_MIN_Y
.y_low_ok:
        cmp ax, SHIP_MAX_Y
        jle .y_high_ok
        mov ax, SHIP_MAX_Y
.y_high_ok:
        mov [ship_y + di], ax
        ret

; Puts a shot of player DI into the first free slot and sends the sound
; command in AH.
fire_shot:
        mov dl, ah
        xor bx, bx
.slot:
        cmp word [shot_y + bx], 0
        je .free
        add bx, 2
        cmp bx, MAX_SHOTS * 2
        jb .slot
        ret
.free:
        mov ax, [ship_x + di]
        mov [shot_x + bx], ax
        mov ax, [ship_y + di]
        sub ax, 12
        mov [shot_y + bx], ax
        mov [shot_owner + bx], di
        mov word [fire_delay + di], FIRE_DELAY
        mov al, dl
        call sound_queue_cmd
        ret

update_shots:
        xor bx, bx
.shot:
        cmp word [shot_y + bx], 0
        je .next
        sub word [shot_y + bx], SHOT_SPEED
        cmp word [shot_y + bx], 8
        jg .next
        mov word [shot_y + bx], 0
.next:
        add bx, 2
        cmp bx, MAX_SHOTS * 2
        jb .shot
        ret

; ---------------------------------------------------------------- enemies

; Each enemy runs the handler of its kind, through a table of near calls.
update_enemies:
        xor bx, bx
        xor cx, cx                          ; enemies still alive
.enemy:
        mov si, [enemy_kind + bx]
        or si, si
        jz .next
        inc cx
        call [cs:enemy_handlers + si]
        cmp word [enemy_y + bx], ENEMY_BOTTOM
        jl .next
        mov word [enemy_y + bx], -16
        mov word [enemy_cy + bx], -16
.next:
        add bx, 2
        cmp bx, MAX_ENEMIES * 2
        jb .enemy
        or cx, cx
        jnz .done
        ; Wave cleared once the last explosion has faded.
        xor bx, bx
.blast:
        cmp word [blast_t + bx], 0
        jne .done
        add bx, 2
        cmp bx, MAX_BLASTS * 2
        jb .blast
        mov al, SND_SAMPLE + SAMPLE_JINGLE
        call sound_queue_cmd
        call spawn_wave
.done:
        ret

enemy_handlers:
        dw jump_enemy_none, jump_enemy_weave, jump_enemy_bounce, jump_enemy_circle

enemy_none:
        ret

; Weave: sinks slowly while swinging left and right around its column.
enemy_weave:
        inc word [enemy_phase + bx]
        test word [frame_count], 1
        jz .x
        inc word [enemy_y + bx]
.x:
        mov si, [enemy_phase + bx]
        shr si, 1
        mov dx, 56
        jmp enemy_swing

; Bounce: crosses the screen diagonally, turning at the edges.
enemy_bounce:
        mov ax, [enemy_phase + bx]          ; horizontal speed
        add [enemy_x + bx], ax
        cmp word [enemy_x + bx], 8
        jl .turn
        cmp word [enemy_x + bx], 384 - 24
        jle .down
.turn:
        neg word [enemy_phase + bx]
.down:
        inc word [enemy_y + bx]
        ret

; Circle: loops around a centre that sinks down the screen.
enemy_circle:
        add word [enemy_phase + bx], 1
        test word [frame_count], 3
        jnz .turning
        inc word [enemy_cy + bx]
.turning:
        mov si, [enemy_phase + bx]
        add si, 16                          ; cosine: a quarter turn ahead
        and si, 63
        mov al, [cs:sine_table + si]
        cbw
        mov dx, 28
        imul dx
        sar ax, 7
        add ax, [enemy_cy + bx]
        mov [enemy_y + bx], ax
        mov si, [enemy_phase + bx]
        mov dx, 40
        ; falls through

; enemy_swing: x = base + sine(SI) * DX / 128.
enemy_swing:
        and si, 63
        mov al, [cs:sine_table + si]
        cbw
        imul dx
        sar ax, 7
        add ax, [enemy_base + bx]
        mov [enemy_x + bx], ax
        ret

; A new wave of eight enemies; the kind cycles with the wave number.
spawn_wave:
        inc word [wave]
        mov ax, [wave]
        xor dx, dx
        mov cx, 3
        div cx                              ; DX = wave mod 3
        inc dx
        shl dx, 1                           ; kind, as a table offset
        xor bx, bx
        xor cx, cx
.enemy:
        mov [enemy_kind + bx], dx
        push dx
        mov ax, 40
        mul cx                              ; 40 pixels apart (DX:AX)
        pop dx
        add ax, 36
        mov [enemy_base + bx], ax
        mov [enemy_x + bx], ax
        mov ax, cx
        shl ax, 4
        neg ax
        sub ax, 16
        mov [enemy_y + bx], ax              ; staggered above the screen
        add ax, 40
        mov [enemy_cy + bx], ax
        mov ax, cx
        shl ax, 3
        mov [enemy_phase + bx], ax
        cmp dx, 4                           ; bouncers get a speed instead
        jne .next
        mov ax, 2
        test cl, 1
        jz .right
        neg ax
.right:
        mov [enemy_phase + bx], ax
.next:
        add bx, 2
        inc cx
        cmp cx, MAX_ENEMIES
        jb .enemy
        ret

; ---------------------------------------------------------------- hits

; Shots against enemies: a hit within 12 pixels both ways destroys both.
collide:
        xor si, si
.shot:
        cmp word [shot_y + si], 0
        je .next_shot
        xor bx, bx
.enemy:
        cmp word [enemy_kind + bx], 0
        je .next_enemy
        mov ax, [shot_x + si]
        sub ax, [enemy_x + bx]
        jns .dx_pos
        neg ax
.dx_pos:
        cmp ax, 12
        jge .next_enemy
        mov ax, [shot_y + si]
        sub ax, [enemy_y + bx]
        jns .dy_pos
        neg ax
.dy_pos:
        cmp ax, 12
        jge .next_enemy
        mov word [shot_y + si], 0
        mov di, [shot_owner + si]
        call destroy_enemy
        jmp .next_shot
.next_enemy:
        add bx, 2
        cmp bx, MAX_ENEMIES * 2
        jb .enemy
.next_shot:
        add si, 2
        cmp si, MAX_SHOTS * 2
        jb .shot
        ret

; Enemy BX is destroyed by player DI: an explosion in its place, 150 points
; for that player (BCD string addition), the high score follows the score,
; an explosion sounds and the 8751 counts the kill. Keeps SI and DI.
destroy_enemy:
        push si
        push di
        mov word [enemy_kind + bx], 0
        mov ax, [enemy_x + bx]
        mov [blast_x + bx], ax
        mov ax, [enemy_y + bx]
        mov [blast_y + bx], ax
        mov word [blast_t + bx], BLAST_FRAMES
        inc word [kills]

        shl di, 1
        add di, score                       ; the player's 4 score bytes
        push di
        mov word [bcd_add], 0x0150
        mov word [bcd_add + 2], 0
        mov si, bcd_add
        mov cl, 8
        add4s                               ; score += 150
        pop si
        mov di, hiscore
        cmp4s                               ; CF: hiscore < score
        jnc .no_record
        mov ax, [si]
        mov [hiscore], ax
        mov ax, [si + 2]
        mov [hiscore + 2], ax
.no_record:
        ; Every other kill the explosion is the sampled one, played by the
        ; 8751 on the V30's command; the others use the FM effect.
        test1m8 kills, 0
        jz .fm_boom
        mov ax, MCU_PLAY | (SAMPLE_EXPLOSION << 8)
        call mcu_queue_cmd
        jmp .count
.fm_boom:
        mov al, SND_FM_EXPLODE
        call sound_queue_cmd
.count:
        mov ax, MCU_ADD | (1 << 8)
        call mcu_queue_cmd
        pop di
        pop si
        ret

update_blasts:
        xor bx, bx
.blast:
        cmp word [blast_t + bx], 0
        je .next
        dec word [blast_t + bx]
.next:
        add bx, 2
        cmp bx, MAX_BLASTS * 2
        jb .blast
        ret

; ---------------------------------------------------------------- sprites

; Writes every used sprite slot; the vertical blank hands sprite RAM to the
; video chip. Slot: 0 vertical position (368 - top line, 9 bits), 2 tile,
; 4 colour, 5 size and flips, 6 horizontal position (left column + 320).
build_sprites:
        mov ax, SEG_SPRITES
        mov es, ax
        xor di, di
        mov si, PLAYER1
        mov bx, PAL_SPR_SHIP
        call ship_sprite
        mov si, PLAYER2
        mov bx, PAL_SPR_SHIP2
        call ship_sprite

        xor si, si
.shot:
        cmp word [shot_y + si], 0
        je .no_shot
        mov ax, [shot_x + si]
        mov dx, [shot_y + si]
        mov cx, SPR_SHOT
        mov bx, PAL_SPR_SHOT
        cmp word [shot_owner + si], PLAYER1
        je .shot_colour
        mov bx, PAL_SPR_SHOT2
.shot_colour:
        call put_sprite
        jmp .next_shot
.no_shot:
        call hide_sprite
.next_shot:
        add si, 2
        cmp si, MAX_SHOTS * 2
        jb .shot

        xor si, si
.enemy:
        cmp word [enemy_kind + si], 0
        je .no_enemy
        mov ax, [enemy_x + si]
        mov dx, [enemy_y + si]
        mov cx, [frame_count]               ; wing beat: two pictures, 8 frames each
        shr cx, 3
        and cx, 1
        add cx, SPR_ENEMY
        mov bx, PAL_SPR_ENEMY
        call put_sprite
        jmp .next_enemy
.no_enemy:
        call hide_sprite
.next_enemy:
        add si, 2
        cmp si, MAX_ENEMIES * 2
        jb .enemy

        xor si, si
.blast:
        mov cx, [blast_t + si]
        jcxz .no_blast
        mov ax, BLAST_FRAMES
        sub ax, cx
        shr ax, 2                           ; picture 0-3
        add ax, SPR_EXPLODE
        mov cx, ax
        mov ax, [blast_x + si]
        mov dx, [blast_y + si]
        mov bx, PAL_SPR_EXPLODE
        call put_sprite
        jmp .next_blast
.no_blast:
        call hide_sprite
.next_blast:
        add si, 2
        cmp si, MAX_BLASTS * 2
        jb .blast
        mov ax, SEG_VARS
        mov es, ax
        ret

; ship_sprite: the ship of player SI in colour BX, while the player is in
; the game (player 1's also in the attract mode); it blinks while it cannot
; be hit.
ship_sprite:
        cmp word [p_on + si], 0
        jne .shown
        cmp si, PLAYER1
        jne hide_sprite
        cmp word [game_state], STATE_ATTRACT
        jne hide_sprite
.shown:
        mov ax, [ship_safe + si]
        test1 ax, 2
        jnz hide_sprite
        mov ax, [ship_x + si]
        mov dx, [ship_y + si]
        mov cx, SPR_SHIP
        jmp put_sprite

; put_sprite: AX left column, DX top line, CX tile, BL colour, BH size and
; flip byte, written to the slot at ES:DI (DI += 8).
put_sprite:
        push ax
        mov ax, 368
        sub ax, dx
        and ax, 0x01FF
        stosw
        mov ax, cx
        stosw
        mov ax, bx
        stosw
        pop ax
        add ax, 320
        and ax, 0x03FF
        stosw
        ret

; hide_sprite: an all-zero slot sits below the bottom and left of the screen.
hide_sprite:
        push ax
        push cx
        xor ax, ax
        mov cx, 4
        rep stosw
        pop cx
        pop ax
        ret

; ---------------------------------------------------------------- 8751

; Queues a command word (AL command, AH argument) for the 8751.
mcu_queue_cmd:
        push bx
        mov bl, [mcu_q_tail]
        mov bh, bl
        inc bh
        and bh, MCU_QUEUE_LEN - 1
        cmp bh, [mcu_q_head]
        je .full                            ; dropped: the 8751 is far behind
        xor bh, bh
        shl bx, 1
        mov [mcu_queue + bx], ax
        shr bx, 1
        inc bl
        and bl, MCU_QUEUE_LEN - 1
        mov [mcu_q_tail], bl
.full:
        pop bx
        ret

; Once per frame: when the 8751 has put its routine into the shared window,
; call it there (it returns the 8751's counter in AX), and hand over the next
; queued command if the last one has been taken (command byte back at 0).
mcu_frame:
        mov ax, SEG_SHARED
        mov es, ax
        cmp byte [mcu_ok], 0
        jne .call
        cmp byte [es:MCU_ROUTINE], 0xB8     ; MOV AX, imm16
        jne .done
        cmp byte [es:MCU_ROUTINE + 3], 0xCB ; RETF
        jne .done
        mov byte [mcu_ok], 1
.call:
        call SEG_SHARED:MCU_ROUTINE
        mov [mcu_count], ax
        mov bl, [mcu_q_head]
        cmp bl, [mcu_q_tail]
        je .done
        cmp byte [es:MCU_CMD], 0            ; the 8751 clears the command byte when done
        jne .done
        xor bh, bh
        shl bx, 1
        mov ax, [mcu_queue + bx]
        mov [es:MCU_CMD], ax                ; argument and command in one write, last
        shr bx, 1
        inc bl
        and bl, MCU_QUEUE_LEN - 1
        mov [mcu_q_head], bl
.done:
        mov ax, SEG_VARS
        mov es, ax
        ret

; ---------------------------------------------------------------- HUD

draw_hud:
        mov si, score
        mov cx, 4
        mov di, CELL(0, 7)
        mov bl, ATTR_HUD_TEXT
        call print_bcd
        mov si, score + 4
        mov cx, 4
        mov di, CELL(1, 7)
        call print_bcd
        mov si, hiscore
        mov cx, 4
        mov di, CELL(0, 22)
        call print_bcd
        mov di, CELL(0, 39)
        cmp byte [mcu_ok], 0
        je .no_mcu
        mov ax, [mcu_count]
        call print_dec5
        jmp .panel
.no_mcu:
        mov si, txt_dashes
        call print
.panel:
        mov bl, ATTR_TEXT
        mov di, CELL(28, 5)
        mov al, [in_player]
        call print_hex2
        mov di, CELL(28, 13)
        mov al, [in_system]
        call print_hex2
        mov di, CELL(28, 21)
        mov al, [in_player2]
        call print_hex2
        mov di, CELL(28, 29)
        mov ax, [dip_word]
        call print_hex4
        mov si, credits
        mov cx, 1
        mov di, CELL(30, 8)
        call print_bcd
        mov di, CELL(30, 18)
        mov ax, [kills]
        call print_dec5
        mov di, CELL(30, 31)
        mov ax, [frame_count]
        call print_dec5
        mov di, CELL(30, 43)
        mov ax, [wave]
        call print_dec5
        ret

; ---------------------------------------------------------------- data

; One full turn in 64 steps, amplitude 127 (Bhaskara's approximation).
sine_table:
%assign i 0
%rep 64
  %assign deg (i * 360) / 64
  %if deg <= 180
    %assign p deg * (180 - deg)
    %assign s (4 * 127 * p) / (40500 - p)
  %else
    %assign d deg - 180
    %assign p d * (180 - d)
    %assign s 0 - ((4 * 127 * p) / (40500 - p))
  %endif
        db s
  %assign i i + 1
%endrep

; Fixed texts: row, column, attribute, string.
%macro fixed_text 4
        db %2, %1, %3
        db %4, 0
%endmacro
fixed_texts:
        fixed_text 0, 3, ATTR_HUD, "1UP"
        fixed_text 1, 3, ATTR_HUD, "2UP"
        fixed_text 0, 19, ATTR_HUD, "HI"
        fixed_text 0, 35, ATTR_HUD, "MCU"
        fixed_text 2, 19, ATTR_TITLE, "QUILLMARCH"
        fixed_text 3, 18, ATTR_TEXT, "- DEMO SET -"
        fixed_text 28, 1, ATTR_HILITE, "IN0"
        fixed_text 28, 9, ATTR_HILITE, "IN1"
        fixed_text 28, 17, ATTR_HILITE, "IN2"
        fixed_text 28, 25, ATTR_HILITE, "DIP"
        fixed_text 30, 1, ATTR_HILITE, "CREDIT"
        fixed_text 30, 12, ATTR_HILITE, "KILLS"
        fixed_text 30, 25, ATTR_HILITE, "FRAME"
        fixed_text 30, 38, ATTR_HILITE, "WAVE"
        dw 0

txt_insert_coin: db "INSERT COIN", 0
txt_push_start:  db " PUSH START", 0
txt_game_over:   db "GAME OVER", 0
txt_time:        db "TIME ", 0
txt_dashes:      db "-----", 0
txt_ships:       db "SHIPS ", 0
txt_p1:          db "1P", 0
txt_p2:          db "2P", 0

; DIP field names, indexed by the field's value (switches are active low).
lives_names:    dw txt_lives2, txt_lives5, txt_lives4, txt_lives3
lives_counts:   db 2, 5, 4, 3
sound_names:    dw txt_sound_on, txt_sound_off
rank_names:     dw txt_easy, txt_hardest, txt_hard, txt_normal
invul_names:    dw txt_invul_on, txt_invul_off
txt_lives2:     db "LIVES 2", 0
txt_lives3:     db "LIVES 3", 0
txt_lives4:     db "LIVES 4", 0
txt_lives5:     db "LIVES 5", 0
txt_sound_on:   db "SOUND ON ", 0
txt_sound_off:  db "SOUND OFF", 0
txt_easy:       db "EASY   ", 0
txt_normal:     db "NORMAL ", 0
txt_hard:       db "HARD   ", 0
txt_hardest:    db "HARDEST", 0
txt_invul_on:   db "INVUL ON ", 0
txt_invul_off:  db "INVUL OFF", 0

; Everything the two tables above lead to starts with a jump at a fixed
; address (1000:F000 up, 3 bytes each), so that the addresses the tables
; hold stay put when the code in front of them grows.
section jumps
jump_attract:           jmp near state_attract
jump_play:              jmp near state_play
jump_over:              jmp near state_over
jump_enemy_none:        jmp near enemy_none
jump_enemy_weave:       jmp near enemy_weave
jump_enemy_bounce:      jmp near enemy_bounce
jump_enemy_circle:      jmp near enemy_circle
