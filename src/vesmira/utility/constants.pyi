# Type stubs of vesmira.utility.constants, written from the signatures its bindings declare.

code_to_region_name: dict
