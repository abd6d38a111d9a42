"""python3 -m gridcube convert|quicklook ..."""
import sys

from .cli import main

sys.exit(main())
