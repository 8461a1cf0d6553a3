;; A global named like the allocator is not an allocator.
(module
  (memory (export "memory") 1)
  (global (export "tesmar_helper_alloc") i32 (i32.const 0))
  (func (export "helper_f") (param i32 i32) (result i64) (i64.const 0)))
