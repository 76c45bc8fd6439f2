"""Tavrine: thumbnails, crops, rotations and watermarks written as JPEG.

The classes and functions come from the compiled extension ``tavrine._tavrine``; this package
re-exports all of them, so ``tavrine.Resize`` and ``tavrine._tavrine.Resize`` are one class.
Pure-Python helpers live in submodules beside it.
"""
from . import _tavrine

# Every name of the extension, the test-support ones with a leading underscore too.
globals().update({name: value for name, value in vars(_tavrine).items()
                  if not (name.startswith("__") and name.endswith("__"))})

__version__ = _tavrine.__version__
__all__ = sorted(name for name in vars(_tavrine) if not name.startswith("_"))

