// keeps the assets library non-empty
