// Built with the editor window.
