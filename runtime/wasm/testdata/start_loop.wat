;; A start function that runs 9 * 1000 + 7 instructions before the module is ready.
(module
  (global $g (mut i32) (i32.const 0))
  (func $start (local $i i32)
    block
      loop
        local.get $i
        i32.const 1000
        i32.ge_u
        br_if 1
        local.get $i
        i32.const 1
        i32.add
        local.set $i
        br 0
      end
    end
    local.get $i
    global.set $g)
  (func (export "get") (result i32) global.get $g)
  (start $start)
)
