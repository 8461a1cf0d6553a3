;; Memory growth and recursion, for the store's limits.
(module
  (memory (export "memory") 1)
  (func (export "grow") (param i32) (result i32)
    local.get 0
    memory.grow)
  (func (export "size") (result i32)
    memory.size)
  (func $depth (export "depth") (param i32) (result i32)
    local.get 0
    i32.eqz
    if (result i32)
      i32.const 0
    else
      local.get 0
      i32.const 1
      i32.sub
      call $depth
      i32.const 1
      i32.add
    end)
  (func $runaway (export "runaway")
    call $runaway)
  (func (export "load") (param i32) (result i32)
    local.get 0
    i32.load)
)
