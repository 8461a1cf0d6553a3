;; Functions with instruction counts known by hand, for exact fuel tests.
(module
  ;; 3 instructions
  (func (export "add") (param i32 i32) (result i32)
    local.get 0
    local.get 1
    i32.add)

  ;; 9 * n + 7 instructions
  (func (export "count") (param $n i32) (result i32) (local $i i32)
    block
      loop
        local.get $i
        local.get $n
        i32.ge_u
        br_if 1
        local.get $i
        i32.const 1
        i32.add
        local.set $i
        br 0
      end
    end
    local.get $i)

  ;; 8 instructions: five here and the callee's three
  (func (export "call_add") (result i32)
    i32.const 1
    i32.const 2
    call 0
    drop
    i32.const 7)

  ;; if with both arms: 3 instructions on either path (local.get, if, i32.const)
  (func (export "pick") (param i32) (result i32)
    local.get 0
    if (result i32)
      i32.const 10
    else
      i32.const 20
    end)

  (func (export "forever")
    loop
      br 0
    end)
;; traps at its 6th instruction (i32.div_u by zero) when given 0
  (func $trap_mid (export "trap_mid") (param i32) (result i32)
    i32.const 1
    i32.const 2
    i32.add
    local.get 0
    i32.const 0
    i32.div_u
    i32.add
    i32.const 5
    i32.add)

  ;; 3 instructions up to and including the call, then the callee's 6
  (func (export "call_trap") (result i32)
    i32.const 9
    i32.const 0
    call $trap_mid
    i32.add
    i32.const 1
    i32.add)

  ;; traps at its 4th instruction (out-of-bounds load, through a fused local read)
  (memory 1)
  (func (export "load_trap") (param i32) (result i32)
    i32.const 1
    drop
    local.get 0
    i32.load offset=65535
    i32.const 1
    i32.add)
)
