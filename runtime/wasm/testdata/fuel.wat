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
)
