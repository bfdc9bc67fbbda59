# Type stubs of vesmira.algorithms.node_tasks, written from the signatures its bindings declare.
